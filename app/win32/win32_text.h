#pragma once

#include <string>
#include <string_view>

// UTF-8, the text of every string of the program, to the UTF-16 of the system's wide calls and back. A byte
// sequence that is no UTF-8 (or a lone surrogate) becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view strText);
std::string Utf8FromWide(std::wstring_view wstrText);

// The system's text for an error code (GetLastError), UTF-8, without the line end it comes with.
std::string SystemErrorText(unsigned long nError);
