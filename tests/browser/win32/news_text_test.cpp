#include "browser/win32/news_text.h"

#include <gtest/gtest.h>

namespace
{

struct TextCase
{
    const char* pszHtml;
    const char* pszText;
};

class NewsTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(NewsTextTest, ThePagesTextWithoutItsMarkup)
{
    EXPECT_EQ(GetParam().pszText, NewsTextFromHtml(GetParam().pszHtml));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, NewsTextTest,
    ::testing::Values(
        TextCase{"", ""}, TextCase{"plain words", "plain words"},
        TextCase{"<html><head><title>Varnholt news</title><style>p { color: red }</style>"
                 "<script>var a = '<p>not text</p>';</script></head>"
                 "<body><h1>Patch 41</h1><p>New  tracks\n and   karts.</p><p>Have fun!</p></body></html>",
                 "Patch 41\n\nNew tracks and karts.\n\nHave fun!"},
        TextCase{"one<br>two<br/>three", "one\ntwo\nthree"},
        TextCase{"<ul><li>first</li><li>second</li></ul>after", "first\nsecond\n\nafter"},
        TextCase{"<p>a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39; &#x41;&#66; caf&eacute; &euro;5</p>",
                 "a & b <c> \"d\" 'e' AB caf\xC3\xA9 \xE2\x82\xAC"
                 "5"},
        // unknown references, a lone ampersand and a '<' that opens no tag are text
        TextCase{"Tom &amp Jerry &bogus; 1 < 2 & 3", "Tom &amp Jerry &bogus; 1 < 2 & 3"},
        TextCase{"<!-- <p>hidden</p> -->shown<!doctype html>", "shown"},
        TextCase{"<a href=\"x.html?a=1&b=2\" title='1 > 0'>link</a> text", "link text"},
        TextCase{"<pre>  keep\n    this</pre>next", "  keep\n    this\n\nnext"},
        TextCase{"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        TextCase{"<SCRIPT type=\"text/javascript\">document.write('x')</SCRIPT>Text", "Text"},
        TextCase{"\xEF\xBB\xBF<p>Gr\xC3\xBC\xC3\x9F"
                 "e</p>",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e"},
        // not UTF-8: read as Windows-1252
        TextCase{"<p>Gr\xFC\xDF"
                 "e \x80 \x96</p>",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC \xE2\x80\x93"},
        TextCase{"<p>a&nbsp;b&#160;c</p>", "a b c"}, TextCase{"<script>never ends", ""},
        // a line of spaces at the end of <pre> leaves no line break behind (found by the fuzz target)
        TextCase{"<pre>a\n   </pre>", "a"}, TextCase{"<pre>   \n</pre>b", "b"},
        // references to control characters: white space is a space, the rest is dropped (found by the fuzz target)
        TextCase{"a&#13;&#10;b&#9;c&#1;d&#x7F;e", "a b cde"},
        TextCase{"&#150; &#x80; &#0;", "\xE2\x80\x93 \xE2\x82\xAC \xEF\xBF\xBD"},
        TextCase{"&#xD800;&#x110000;&#9999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"<p>unclosed <b attr=\"", "unclosed"}));

} // namespace
