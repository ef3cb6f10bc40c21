#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The most files a manifest (and the release signed for it) may list, and so the largest patch.dat a run reads:
// that many lines of the longest form "0x" + 8 hex digits + a tab + the longest path + LF (34.7 MiB). A
// longer one is refused at its head, before any of it is read.
constexpr std::size_t kMaxListedFiles = 131072;
constexpr uint64_t kMaxPatchListBytes = kMaxListedFiles * (2 + 8 + 1 + kMaxPatchPath + 1);

// Why a Windows folder cannot hold the files list names, as the detail of a refused list: a path whose name
// Windows cannot hold (WhyWindowsCannotHold: a device name, a character Windows refuses, a trailing dot or space), or
// two paths that name one file there or a file and a folder at once (FindWindowsClash). The program's own files
// (IsProgramOwnPath) are not asked about: the run passes over them; pOwn, when given, receives their paths, in the
// list's order. Nothing when a Windows folder holds them all.
std::optional<std::string> WhyWindowsCannotInstall(const PatchList& list, std::vector<std::string>* pOwn = nullptr);

// Parses one token (a line without its LF) strictly: "0x", 1 to 8 hex digits, optional white space, then a
// path of 1 to 259 bytes: the rest of the line up to a CR (or TAB, VT, FF), without the spaces at its end.
// Spaces inside the path belong to it. Returns false for any other token.
bool ParsePatchLine(std::string_view token, PatchEntry& entry);

// Reads a manifest text into list: tokens at LF, invalid ones skipped, the last duplicate wins.
void ReadPatchList(std::string_view text, PatchList& list);

// Why a path cannot be written as a manifest line that reads back as the same path (too long, a TAB, CR, LF, VT,
// FF or NUL in it, a space at its start or end), or nothing when it can.
std::optional<std::string> WhyNotListable(std::string_view strPath);

// Takes the paths of the program's own files (IsProgramOwnPath: updater.ini, the accepted-release record, the
// updater, archives, ...) out of list and returns them: an update never creates or replaces them.
std::vector<std::string> DropProgramFiles(PatchList& list);

// Appends the line "0x%x\t%s\n" for one file.
void AppendPatchLine(std::string& strText, uint32_t dwChecksum, const std::string& strPath);
