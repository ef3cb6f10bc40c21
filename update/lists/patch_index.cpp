/*
 * Converts a patch index between its text and a map from path to patches. ReadPatchIndex tests the
 * whole text first, has ParseLine judge each line alone, and keeps the rules that span lines,
 * order and repeats, in its own loop. The first failure drops everything read so far and leaves
 * its reason in strWhy. WritePatchIndex and PatchFileName both spell checksums through Hex8, so
 * the index and the patch file names agree.
 */
#include "update/lists/patch_index.h"

#include "update/files/line_fields.h"
#include "update/files/program_files.h"
#include "update/lists/patch_list.h"

#include <charconv>
#include <cstdio>

namespace
{

// The line end is part of the match, so a text that begins "ZentorUpdate patches 10" is refused.
constexpr std::string_view kHeader = "ZentorUpdate patches 1\n";
constexpr std::string_view kPatchWord = "patch ";

bool ParseSha256(std::string_view text, std::string& strSha256)
{
    if (text == "-")
    {
        strSha256.clear();
        return true;
    }
    if (!IsLowerHex(text, 64))
    {
        return false;
    }
    strSha256 = text;
    return true;
}

std::string Hex8(uint32_t dwValue)
{
    // Eight digits and the closing NUL. Zero padding fixes the width: 0x1a2b becomes "00001a2b".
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
    // Every number has one spelling. A field without the space after it leaves no path.
    constexpr EDecimalSpelling kOne = EDecimalSpelling::OneSpelling;
    // The tests run left to right and each NextField call takes one field off rest, so their order
    // is the order of the fields in the line. What remains is the path, which may hold spaces.
    if (!ParseChecksumField(NextField(rest), source.dwNewChecksum) ||
        !ParseDecimal(NextField(rest), source.nNewSize, kOne) ||
        !ParseChecksumField(NextField(rest), source.dwOldChecksum) ||
        !ParseDecimal(NextField(rest), source.nOldSize, kOne) || !ParseSha256(NextField(rest), source.strOldSha256) ||
        !ParseDecimal(NextField(rest), source.nPatchSize, kOne))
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
    // The loop below depends on this: with a line end last, find always succeeds, so nEnd + 1
    // never wraps round.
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
        // An equal path passes the order test, since a file may have several patches; its lines
        // are therefore always adjacent.
        strPrevious = strPath;
        std::vector<CPatchSource>& sources = index[strPath];
        // The earlier checksum alone must differ, because PatchFileName builds the name from it
        // and the path: two such patches would share one file.
        for (const CPatchSource& other : sources)
        {
            if (other.dwOldChecksum == source.dwOldChecksum)
            {
                strWhy = "line " + std::to_string(nLine) + " of the patch index repeats a patch of " + strPath;
                return std::nullopt;
            }
        }
        // Tested before adding, so 16 patches of a file are accepted and a 17th refuses the index.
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
    // The map iterates in byte order of the paths, which is the order ReadPatchIndex demands.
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
