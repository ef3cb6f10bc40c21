/*
 * Converts entry names between the two separator styles and cuts them at separators of either
 * kind, so cutting works before and after conversion. The cut results are views into the caller's
 * text, which must outlive them.
 */
#include "update/zip/zip_entry_name.h"

#include <algorithm>

namespace
{

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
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

std::string_view StripTrailingSeparators(std::string_view strName)
{
    while (HasTrailingSeparator(strName))
    {
        strName.remove_suffix(1);
    }
    return strName;
}

std::string_view LastComponent(std::string_view strName)
{
    // A name that ends with a separator gives an empty result, so callers strip it first.
    const auto nPos = strName.find_last_of("/\\");
    return nPos == std::string_view::npos ? strName : strName.substr(nPos + 1);
}
