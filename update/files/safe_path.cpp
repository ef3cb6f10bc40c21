/*
 * Checks a path purely as text, one component at a time, and refuses it at the first component
 * that fails; the disk is not consulted.
 */
#include "update/files/safe_path.h"

#include <algorithm>

namespace
{

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A component Windows would trim to ".." or beyond: only dots and spaces, with at least two dots.
bool ClimbsOut(std::string_view strComponent)
{
    // "..", "..." and ". ." are refused; a single "." has one dot and passes, and so does "..a"
    // because of its letter.
    const auto nDots = std::count(strComponent.begin(), strComponent.end(), '.');
    const bool bOnlyDotsAndSpaces =
        std::all_of(strComponent.begin(), strComponent.end(), [](char c) { return c == '.' || c == ' '; });
    return bOnlyDotsAndSpaces && nDots >= 2;
}

} // namespace

bool IsSafeRelativePath(std::string_view strPath)
{
    if (strPath.empty() || strPath.find(':') != std::string_view::npos || strPath.find('\0') != std::string_view::npos)
    {
        return false;
    }
    std::size_t nStart = 0;
    // The bound includes the size so that a trailing separator yields a last, empty component:
    // "a/" is refused, as is "/a" for its empty first one.
    while (nStart <= strPath.size())
    {
        std::size_t nEnd = nStart;
        while (nEnd < strPath.size() && !IsSeparator(strPath[nEnd]))
        {
            ++nEnd;
        }
        const std::string_view strComponent = strPath.substr(nStart, nEnd - nStart);
        if (strComponent.empty() || ClimbsOut(strComponent))
        {
            return false;
        }
        nStart = nEnd + 1;
    }
    return true;
}
