#pragma once

#include <string>
#include <string_view>

// Byte-string helpers shared by every layer. Letter case is folded for ASCII letters only, never through the
// locale, so bytes of multibyte characters compare as they are, as Windows compares file names.

// 'A'..'Z' lowered, every other byte as it is.
constexpr char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hex digit (either letter case), or -1 for any other byte.
constexpr int HexDigitValue(char c)
{
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

// The text with its ASCII letters lowered.
std::string LowerAscii(std::string_view text);

// Whether two texts are equal with ASCII letters compared without regard to case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Whether text starts with prefix, ASCII letters compared without regard to case.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// The text without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view Trim(std::string_view text);
