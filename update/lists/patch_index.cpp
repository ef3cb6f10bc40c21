#include "update/lists/patch_index.h"

#include "update/files/program_files.h"
#include "update/lists/patch_list.h"

#include <charconv>
#include <cstdio>

namespace
{

constexpr std::string_view kHeader = "ZentorUpdate patches 1\n";
constexpr std::string_view kPatchWord = "patch ";

// The next field up to a space; false when there is none.
bool NextField(std::string_view& rest, std::string_view& field)
{
    const std::size_t nSpace = rest.find(' ');
    if (nSpace == std::string_view::npos)
    {
        return false;
    }
    field = rest.substr(0, nSpace);
    rest.remove_prefix(nSpace + 1);
    return true;
}

// Decimal with no leading zero (but "0" itself), so that every number has one spelling.
bool ParseDecimal(std::string_view text, uint64_t& nValue)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos ||
        (text.size() > 1 && text[0] == '0'))
    {
        return false;
    }
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), nValue);
    return ec == std::errc() && p == text.data() + text.size();
}

bool ParseChecksum(std::string_view text, uint32_t& dwValue)
{
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    {
        return false;
    }
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), dwValue, 16);
    return ec == std::errc() && p == text.data() + text.size();
}

bool ParseSha256(std::string_view text, std::string& strSha256)
{
    if (text == "-")
    {
        strSha256.clear();
        return true;
    }
    if (text.size() != 64 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    {
        return false;
    }
    strSha256 = text;
    return true;
}

std::string Hex8(uint32_t dwValue)
{
    char sz[9];
    std::snprintf(sz, sizeof sz, "%08x", dwValue);
    return sz;
}

bool ParseLine(std::string_view line, std::string& strPath, CPatchSource& source)
{
    if (!line.starts_with(kPatchWord))
    {
        return false;
    }
    std::string_view rest = line.substr(kPatchWord.size());
    std::string_view newChecksum, newSize, oldChecksum, oldSize, oldSha256, patchSize;
    if (!NextField(rest, newChecksum) || !NextField(rest, newSize) || !NextField(rest, oldChecksum) ||
        !NextField(rest, oldSize) || !NextField(rest, oldSha256) || !NextField(rest, patchSize))
    {
        return false;
    }
    if (!ParseChecksum(newChecksum, source.dwNewChecksum) || !ParseDecimal(newSize, source.nNewSize) ||
        !ParseChecksum(oldChecksum, source.dwOldChecksum) || !ParseDecimal(oldSize, source.nOldSize) ||
        !ParseSha256(oldSha256, source.strOldSha256) || !ParseDecimal(patchSize, source.nPatchSize))
    {
        return false;
    }
    if (rest.empty() || WhyNotListable(rest) || IsProgramOwnPath(rest))
    {
        return false;
    }
    strPath = rest;
    return true;
}

} // namespace

std::optional<PatchIndex> ReadPatchIndex(std::string_view text, std::string& strWhy)
{
    if (text.size() > kMaxPatchIndexBytes)
    {
        strWhy = "the patch index is longer than " + std::to_string(kMaxPatchIndexBytes) + " bytes";
        return std::nullopt;
    }
    if (!text.starts_with(kHeader))
    {
        strWhy = "the patch index is of an unknown format";
        return std::nullopt;
    }
    if (!text.ends_with('\n'))
    {
        strWhy = "the patch index does not end with a line end";
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size());
    PatchIndex index;
    std::string strPrevious;
    for (int nLine = 2; !text.empty(); ++nLine)
    {
        const std::size_t nEnd = text.find('\n');
        const std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd + 1);
        std::string strPath;
        CPatchSource source;
        if (!ParseLine(line, strPath, source))
        {
            strWhy = "line " + std::to_string(nLine) + " of the patch index is malformed";
            return std::nullopt;
        }
        // Paths in byte order, as the writer puts them: every index has one text.
        if (strPath < strPrevious)
        {
            strWhy = "line " + std::to_string(nLine) + " of the patch index is out of order";
            return std::nullopt;
        }
        strPrevious = strPath;
        std::vector<CPatchSource>& sources = index[strPath];
        for (const CPatchSource& other : sources)
        {
            if (other.dwOldChecksum == source.dwOldChecksum)
            {
                strWhy = "line " + std::to_string(nLine) + " of the patch index repeats a patch of " + strPath;
                return std::nullopt;
            }
        }
        if (sources.size() == kMaxPatchSources)
        {
            strWhy = "the patch index lists more than " + std::to_string(kMaxPatchSources) + " patches of " + strPath;
            return std::nullopt;
        }
        sources.push_back(std::move(source));
    }
    return index;
}

std::string WritePatchIndex(const PatchIndex& index)
{
    std::string strText(kHeader);
    for (const auto& [strPath, sources] : index)
    {
        for (const CPatchSource& source : sources)
        {
            strText += std::string(kPatchWord) + Hex8(source.dwNewChecksum) + " " + std::to_string(source.nNewSize) +
                       " " + Hex8(source.dwOldChecksum) + " " + std::to_string(source.nOldSize) + " " +
                       (source.strOldSha256.empty() ? std::string("-") : source.strOldSha256) + " " +
                       std::to_string(source.nPatchSize) + " " + strPath + "\n";
        }
    }
    return strText;
}

std::string PatchFileName(const std::string& strPath, uint32_t dwOldChecksum)
{
    return strPath + "." + Hex8(dwOldChecksum) + kPatchSuffix;
}
