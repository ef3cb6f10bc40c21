/*
 * Moves Windows paths into and out of the extended-length form. Win32Path makes a long path full
 * and passes it to ExtendedLengthForm, which adds the prefix and tidies the separators; PlainForm
 * takes the prefix off again. Short paths skip the work.
 */
#include "long_path.h"

#include <windows.h>

namespace
{

// Folders are limited to MAX_PATH less room for an 8.3 name; the same bound serves files.
constexpr std::size_t kShortLimit = MAX_PATH - 12;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

} // namespace

std::wstring ExtendedLengthForm(std::wstring_view path)
{
    if (path.size() < kShortLimit || path.starts_with(LR"(\\?\)"))
    {
        return std::wstring(path);
    }
    std::wstring result;
    std::wstring_view rest;
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]))
    {
        result = LR"(\\?\)";
        rest = path;
    }
    else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
    {
        result = LR"(\\?\UNC\)";
        rest = path.substr(2);
    }
    else
    {
        return std::wstring(path);
    }
    // The extended form is taken literally: no '/' separators, no doubled ones.
    for (const wchar_t c : rest)
    {
        if (IsSeparator(c))
        {
            // The prefix already ends in a backslash, so back() has a character to look at and a
            // leading separator in rest adds nothing. "C:/a//b" becomes "C:\a\b" behind the
            // prefix.
            if (result.back() != L'\\')
            {
                result.push_back(L'\\');
            }
        }
        else
        {
            result.push_back(c);
        }
    }
    return result;
}

std::wstring Win32Path(const std::filesystem::path& path)
{
    const std::wstring& native = path.native();
    if (native.size() < kShortLimit)
    {
        return native;
    }
    // Full first: GetFullPathNameW also drops "." and ".." components, which the extended form does not.
    const DWORD dwNeeded = GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    if (dwNeeded == 0)
    {
        return ExtendedLengthForm(native);
    }
    std::wstring full(dwNeeded, L'\0');
    // The first call counts the terminating null and a successful second one does not, so success
    // means dwLength < dwNeeded. Anything else empties the buffer, and the path as given is used
    // instead.
    const DWORD dwLength = GetFullPathNameW(native.c_str(), dwNeeded, full.data(), nullptr);
    full.resize(dwLength < dwNeeded ? dwLength : 0);
    return ExtendedLengthForm(full.empty() ? native : full);
}

std::wstring PlainForm(std::wstring_view path)
{
    constexpr std::wstring_view kPrefix = LR"(\\?\)";
    constexpr std::wstring_view kUncPrefix = LR"(\\?\UNC\)";
    if (path.starts_with(kUncPrefix))
    {
        return LR"(\\)" + std::wstring(path.substr(kUncPrefix.size()));
    }
    // The colon test lets only drive paths through; "\\?\Volume{...}" has no plain form to go back
    // to.
    if (path.starts_with(kPrefix) && path.size() >= kPrefix.size() + 2 && path[kPrefix.size() + 1] == L':')
    {
        return std::wstring(path.substr(kPrefix.size()));
    }
    return std::wstring(path);
}
