/*
 * Compares, folds and trims byte strings without the locale; the prefix test builds on the
 * equality test.
 */
#include "update/files/text.h"

#include <algorithm>

namespace
{

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

} // namespace

std::string LowerAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
    {
        c = LowerAscii(c);
    }
    return result;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many bytes from b as a holds.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text)
{
    const std::size_t nBegin = text.find_first_not_of(kWhiteSpace);
    if (nBegin == std::string_view::npos)
    {
        return {};
    }
    const std::size_t nEnd = text.find_last_not_of(kWhiteSpace);
    // For " ab " the bounds are 1 and 2, giving length 2. The result points into the caller's
    // text, which must outlive it.
    return text.substr(nBegin, nEnd - nBegin + 1);
}
