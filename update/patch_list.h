#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The manifest in memory: relative path (backslashes) to checksum, ordered by byte-wise comparison.
using PatchList = std::map<std::string, uint32_t>;

// One manifest line.
struct PatchEntry
{
    std::string strPath;
    uint32_t dwChecksum = 0;
};

// Longest path a manifest line may carry.
constexpr std::size_t kMaxPatchPath = 259;

// Parses one token (a line without its LF) strictly: "0x", 1 to 8 hex digits, optional white space, then a
// path of 1 to 259 bytes up to the next white space. Returns false for any other token.
bool ParsePatchLine(std::string_view token, PatchEntry& entry);

// Reads a manifest text into list: tokens at LF, invalid ones skipped, the last duplicate wins.
void ReadPatchList(std::string_view text, PatchList& list);

// Appends the line "0x%x\t%s\n" for one file.
void AppendPatchLine(std::string& strText, uint32_t dwChecksum, const std::string& strPath);
