#include "update/files/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace
{

std::wstring SystemWide(const std::string& strUtf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), static_cast<int>(strUtf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, strUtf8.data(), static_cast<int>(strUtf8.size()), wide.data(), n);
    return wide;
}

std::string SystemUtf8(const std::wstring& wide)
{
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// The program's conversion of well-formed text is the system's, both ways, and so is its U+FFFD for a surrogate
// without its other half; only ill-formed UTF-8 is replaced by the program's own rule (utf16.h).
TEST(Utf16Win32Test, WellFormedTextConvertsAsTheSystemConvertsIt)
{
    for (const std::string& strText :
         {std::string(), std::string("system\\kelvorn.exe"),
          std::string("Gr\xC3\xBC\xC3\x9F"
                      "e \xCE\xA9mega \xE2\x82\xAC"),
          std::string("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"),
          std::string("a\0b", 3)})
    {
        EXPECT_EQ(WideFromUtf8(strText), SystemWide(strText)) << strText;
        EXPECT_EQ(Utf8FromWide(WideFromUtf8(strText)), strText) << strText;
        EXPECT_EQ(Utf8FromWide(SystemWide(strText)), SystemUtf8(SystemWide(strText))) << strText;
    }
    const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDC00)};
    EXPECT_EQ(Utf8FromWide(lone), SystemUtf8(lone));
    EXPECT_EQ(Utf8FromWide(lone), "a\xEF\xBF\xBD"
                                  "b\xEF\xBF\xBD");
}

} // namespace
