/*
 * Rewrites the separators of archive entry names, takes names apart and decides which are
 * acceptable. Both '/' and '\\' count as separators when a name is split or checked, so either
 * form gives the same verdict.
 */
#include "update/zip_entry_name.h"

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
    // ".. ." counts three dots and ". ." two, so both climb; "." has one and "..a" holds another
    // character, so both pass.
    const auto nDots = std::count(strComponent.begin(), strComponent.end(), '.');
    const bool bOnlyDotsAndSpaces =
        std::all_of(strComponent.begin(), strComponent.end(), [](char c) { return c == '.' || c == ' '; });
    return bOnlyDotsAndSpaces && nDots >= 2;
}

} // namespace

std::string ToArchiveName(std::string_view strName)
{
    std::string strResult(strName);
    std::replace(strResult.begin(), strResult.end(), '\\', '/');
    return strResult;
}

std::string FromArchiveName(std::string_view strName)
{
    std::string strResult(strName);
    std::replace(strResult.begin(), strResult.end(), '/', '\\');
    return strResult;
}

bool HasTrailingSeparator(std::string_view strName)
{
    return !strName.empty() && IsSeparator(strName.back());
}

// The result views the caller's characters, which must outlive it. "a//" becomes "a", and "/"
// becomes empty.
std::string_view StripTrailingSeparators(std::string_view strName)
{
    while (HasTrailingSeparator(strName))
    {
        strName.remove_suffix(1);
    }
    return strName;
}

// "a/b/" yields an empty view, so strip trailing separators first if "b" is wanted.
std::string_view LastComponent(std::string_view strName)
{
    const auto nPos = strName.find_last_of("/\\");
    return nPos == std::string_view::npos ? strName : strName.substr(nPos + 1);
}

bool IsSafeEntryName(std::string_view strName)
{
    if (strName.empty() || IsSeparator(strName.front()))
    {
        return false;
    }
    // A colon can name a drive or an NTFS stream, and a NUL would end the name early in C calls.
    if (strName.find(':') != std::string_view::npos || strName.find('\0') != std::string_view::npos)
    {
        return false;
    }
    std::size_t nStart = 0;
    // In "a/.." the first pass takes "a" and sets nStart to 2; the second takes ".." and rejects
    // the name.
    while (nStart <= strName.size())
    {
        std::size_t nEnd = nStart;
        while (nEnd < strName.size() && !IsSeparator(strName[nEnd]))
        {
            ++nEnd;
        }
        if (ClimbsOut(strName.substr(nStart, nEnd - nStart)))
        {
            return false;
        }
        nStart = nEnd + 1;
    }
    return true;
}
