#include "publish/patch_record.h"

#include "update/lists/patch_list.h"

#include <charconv>
#include <cstdio>

namespace
{

constexpr std::string_view kHeader = "ZentorUpdate patch record 1\n";
constexpr std::string_view kPatchWord = "patch ";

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

bool IsSha256(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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

} // namespace

std::optional<PatchRecord> ReadPatchRecord(std::string_view text)
{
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
        text.remove_prefix(nEnd + 1);
        std::string_view checksum, oldSha256, newSha256, patchSha256;
        uint32_t dwOld = 0;
        if (!rest.starts_with(kPatchWord))
        {
            return std::nullopt;
        }
        rest.remove_prefix(kPatchWord.size());
        if (!NextField(rest, checksum) || !NextField(rest, oldSha256) || !NextField(rest, newSha256) ||
            !NextField(rest, patchSha256) || !ParseChecksum(checksum, dwOld) || !IsSha256(oldSha256) ||
            !IsSha256(newSha256) || !IsSha256(patchSha256) || rest.empty() || WhyNotListable(rest))
        {
            return std::nullopt;
        }
        std::pair<std::string, uint32_t> key(std::string(rest), dwOld);
        if (!record.empty() && !(record.rbegin()->first < key))
        {
            return std::nullopt; // out of order, or twice
        }
        record.emplace_hint(record.end(), std::move(key),
                            CPatchProof{std::string(oldSha256), std::string(newSha256), std::string(patchSha256)});
    }
    return record;
}

std::string WritePatchRecord(const PatchRecord& record)
{
    std::string strText(kHeader);
    for (const auto& [key, proof] : record)
    {
        char szChecksum[9];
        std::snprintf(szChecksum, sizeof szChecksum, "%08x", key.second);
        strText += std::string(kPatchWord) + szChecksum + " " + proof.strOldSha256 + " " + proof.strNewSha256 + " " +
                   proof.strPatchSha256 + " " + key.first + "\n";
    }
    return strText;
}
