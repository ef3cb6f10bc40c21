#pragma once

#include <string>
#include <string_view>

// The readable text of an HTML page, for showing the news where no HTML engine is: the text of the body with the
// tags taken out, nothing of scripts, styles and the title, a line break for each line-breaking element and an
// empty line between paragraphs, runs of white space as one space (kept as they stand inside <pre>), character
// references decoded. UTF-8 out; a page that is not UTF-8 is read as Windows-1252. Lines end in "\n".
std::string NewsTextFromHtml(std::string_view html);
