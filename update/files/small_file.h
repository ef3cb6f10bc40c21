#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The program's small files of a few lines (the manifest, the release file, the accepted-release record): read
// whole, and written whole or not at all.

// Who may read a small file once it is written.
enum class ESmallFileReaders
{
    AsUmask,  // the permission bits the umask leaves
    Everyone, // 0644 whatever the umask: a file mirrors serve to everyone
};

// Writes strText as the file strPath (Windows-style, relative to the current folder): into a new temporary file
// beside it, put on disk, then renamed over it, so an earlier file is either kept whole or replaced whole. False,
// errno set and nothing left behind, on any failure; a link standing at strPath is left as it is (errno ELOOP).
bool WriteSmallFileAtomically(const std::string& strPath, std::string_view strText,
                              ESmallFileReaders readers = ESmallFileReaders::AsUmask);

// The whole text of the regular file strPath (Windows-style, relative to the current folder); nothing when it is
// missing, a link, not a regular file, or cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& strPath);

// The whole of the regular file at path, links followed (a settings file, an earlier release's file), when it is
// at most nMaxBytes long; nothing when it is missing, no regular file, longer, or cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, uint64_t nMaxBytes = UINT64_MAX);
