/*
 * Converts the patch record between its map and its text, one line for each patch. Reading is all
 * or nothing: the first bad line discards the whole record. Writing walks the map in key order,
 * the same order the reader insists on.
 */
#include "publish/patch_record.h"

#include "update/files/line_fields.h"
#include "update/lists/patch_list.h"

#include <charconv>
#include <cstdio>

namespace
{

constexpr std::string_view kHeader = "ZentorUpdate patch record 1\n";
constexpr std::string_view kPatchWord = "patch ";

} // namespace

std::optional<PatchRecord> ReadPatchRecord(std::string_view text)
{
    // The header alone passes and gives an empty record, which differs from no record.
    if (!text.starts_with(kHeader) || !text.ends_with('\n'))
    {
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size());
    PatchRecord record;
    while (!text.empty())
    {
        const std::size_t nEnd = text.find('\n');
        std::string_view rest = text.substr(0, nEnd);
        // The final newline checked above means find succeeds in every round, so nEnd is never
        // npos.
        text.remove_prefix(nEnd + 1);
        uint32_t dwOld = 0;
        if (!rest.starts_with(kPatchWord))
        {
            return std::nullopt;
        }
        rest.remove_prefix(kPatchWord.size());
        // A field without the space after it leaves no path.
        const bool bChecksum = ParseChecksumField(NextField(rest), dwOld);
        const std::string_view oldSha256 = NextField(rest);
        const std::string_view newSha256 = NextField(rest);
        const std::string_view patchSha256 = NextField(rest);
        if (!bChecksum || !IsLowerHex(oldSha256, 64) || !IsLowerHex(newSha256, 64) || !IsLowerHex(patchSha256, 64) ||
            rest.empty() || WhyNotListable(rest))
        {
            return std::nullopt;
        }
        std::pair<std::string, uint32_t> key(std::string(rest), dwOld);
        // Pairs compare by path, then checksum: after checksum 0000000b, the same path with
        // 0000000a or 0000000b again is refused.
        if (!record.empty() && !(record.rbegin()->first < key))
        {
            return std::nullopt; // out of order, or twice
        }
        record.emplace_hint(record.end(), std::move(key),
                            CPatchProof{std::string(oldSha256), std::string(newSha256), std::string(patchSha256)});
    }
    return record;
}

// Fields are written unchecked, so one malformed hash makes the whole text unreadable.
std::string WritePatchRecord(const PatchRecord& record)
{
    std::string strText(kHeader);
    for (const auto& [key, proof] : record)
    {
        // Eight digits and the terminating null; 0x1a2b becomes 00001a2b.
        char szChecksum[9];
        std::snprintf(szChecksum, sizeof szChecksum, "%08x", key.second);
        strText += std::string(kPatchWord) + szChecksum + " " + proof.strOldSha256 + " " + proof.strNewSha256 + " " +
                   proof.strPatchSha256 + " " + key.first + "\n";
    }
    return strText;
}
