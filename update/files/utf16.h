#pragma once

#include <string>
#include <string_view>

// The program's one conversion between UTF-8, the text of every string it holds (the manifest's names, the
// window's texts, URLs), and UTF-16, the text of Windows' wide calls and of its file names. The same on every
// platform, so that a name the Linux build compares as Windows would is the name the Windows build opens.

// UTF-8 to UTF-16: every maximal part of an ill-formed sequence (a byte that begins no character, a sequence cut
// short, an overlong form, an encoded surrogate, a value beyond U+10FFFF) becomes one U+FFFD, as the Unicode
// standard recommends (not MultiByteToWideChar: how many it makes is the system's own, and wine's differs).
std::u16string Utf16OfUtf8(std::string_view strUtf8);
// UTF-16 to UTF-8: a surrogate without its other half (which a Windows file name may hold) becomes U+FFFD.
std::string Utf8OfUtf16(std::u16string_view units);

#ifdef _WIN32
// The same for the wide strings of the Windows API, whose wchar_t is a UTF-16 code unit.
std::wstring WideFromUtf8(std::string_view strUtf8);
std::string Utf8FromWide(std::wstring_view wstrText);
#endif
