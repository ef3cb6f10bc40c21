#include "update/lists/patch_list.h"

#include "update/files/name_fold.h"
#include "update/files/program_files.h"
#include "update/files/text.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace
{

// White space as the C locale has it; LF never occurs inside a token.
bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// White space that ends a path: every kind but the space, which names may hold.
bool EndsPath(char c)
{
    return c != ' ' && IsWhiteSpace(c);
}

constexpr std::size_t kMaxHexDigits = 8;

} // namespace

bool ParsePatchLine(std::string_view token, PatchEntry& entry)
{
    // A NUL ends the line's text, as it would for any reader of C strings.
    token = token.substr(0, token.find('\0'));
    if (token.size() < 2 || token[0] != '0' || token[1] != 'x')
    {
        return false;
    }
    std::size_t pos = 2;
    uint32_t dwChecksum = 0;
    std::size_t nDigits = 0;
    for (int digit; pos < token.size() && (digit = HexDigitValue(token[pos])) >= 0; ++pos)
    {
        // More digits than a 32-bit checksum has: not a line the writer makes.
        if (++nDigits > kMaxHexDigits)
        {
            return false;
        }
        dwChecksum = (dwChecksum << 4) | static_cast<uint32_t>(digit);
    }
    if (nDigits == 0)
    {
        return false;
    }
    while (pos < token.size() && IsWhiteSpace(token[pos]))
    {
        ++pos;
    }
    // The path runs to the end of the line: a CR (and any TAB, VT or FF, which no path holds) ends it early,
    // and spaces at its end are no part of it, so lines of names without spaces read as they always have.
    const std::size_t pathStart = pos;
    while (pos < token.size() && !EndsPath(token[pos]))
    {
        ++pos;
    }
    while (pos > pathStart && token[pos - 1] == ' ')
    {
        --pos;
    }
    const std::size_t nPathLength = pos - pathStart;
    if (nPathLength == 0 || nPathLength > kMaxPatchPath)
    {
        return false;
    }
    entry.strPath.assign(token.substr(pathStart, nPathLength));
    entry.dwChecksum = dwChecksum;
    return true;
}

void ReadPatchList(std::string_view text, PatchList& list)
{
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
        {
            end = text.size();
        }
        PatchEntry entry;
        if (end > start && ParsePatchLine(text.substr(start, end - start), entry))
        {
            list[std::move(entry.strPath)] = entry.dwChecksum;
        }
        start = end + 1;
    }
}

std::optional<std::string> WhyNotListable(std::string_view strPath)
{
    if (strPath.empty())
    {
        return "the path is empty";
    }
    if (strPath.size() > kMaxPatchPath)
    {
        return "the path is " + std::to_string(strPath.size()) + " bytes long, more than the " +
               std::to_string(kMaxPatchPath) + " a manifest line holds";
    }
    if (std::any_of(strPath.begin(), strPath.end(), [](char c) { return c == '\0' || EndsPath(c); }))
    {
        return "the path holds a TAB, CR, LF, VT, FF or NUL, which a manifest line cannot hold";
    }
    if (strPath.front() == ' ' || strPath.back() == ' ')
    {
        return std::string("the path ") + (strPath.front() == ' ' ? "begins" : "ends") +
               " with a space, which a manifest line cannot hold";
    }
    return std::nullopt;
}

std::vector<std::string> DropProgramFiles(PatchList& list)
{
    std::vector<std::string> dropped;
    for (auto it = list.begin(); it != list.end();)
    {
        if (IsProgramOwnPath(it->first))
        {
            dropped.push_back(it->first);
            it = list.erase(it);
        }
        else
        {
            ++it;
        }
    }
    return dropped;
}

void AppendPatchLine(std::string& strText, uint32_t dwChecksum, const std::string& strPath)
{
    char digits[8];
    const auto result = std::to_chars(digits, digits + sizeof digits, dwChecksum, 16);
    strText += "0x";
    strText.append(digits, result.ptr);
    strText += '\t';
    strText += strPath;
    strText += '\n';
}

std::optional<std::string> WhyWindowsCannotInstall(const PatchList& list, std::vector<std::string>* pOwn)
{
    // The keys of every listed path end to end in one text: a list holds up to 131,072 paths.
    std::string strKeys;
    std::vector<std::string_view> paths;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    paths.reserve(list.size());
    spans.reserve(list.size());
    std::size_t nBytes = 0;
    for (const auto& entry : list)
    {
        nBytes += entry.first.size();
    }
    strKeys.reserve(nBytes);
    for (const auto& entry : list)
    {
        const std::size_t nAt = strKeys.size();
        strKeys += WindowsPathKey(entry.first);
        if (IsProgramOwnKey(std::string_view(strKeys).substr(nAt)))
        {
            strKeys.resize(nAt);
            if (pOwn != nullptr)
            {
                pOwn->push_back(entry.first);
            }
            continue;
        }
        if (const std::optional<std::string> why = WhyWindowsCannotHold(entry.first))
        {
            return std::string(kManifestFileName) + " lists " + entry.first + ": " + *why;
        }
        paths.push_back(entry.first);
        spans.emplace_back(nAt, strKeys.size() - nAt);
    }
    std::vector<std::string_view> keys;
    keys.reserve(spans.size());
    for (const auto& [nAt, nLength] : spans)
    {
        keys.push_back(std::string_view(strKeys).substr(nAt, nLength));
    }
    if (const std::optional<CWindowsClash> clash = FindWindowsClash(paths, keys))
    {
        return std::string(kManifestFileName) + " lists both " + clash->Describe();
    }
    return std::nullopt;
}
