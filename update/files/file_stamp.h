#pragma once

#include "update/files/native_file.h"

#include <cstdint>
#include <filesystem>

// What tells a file or folder apart from itself at another moment: its kind, its size, its modification and
// status-change times in nanoseconds, which file it is (device and inode; volume serial and file index on
// Windows) and its link count. A file written, replaced, truncated or touched in between has another stamp. Zero
// times or a zero inode mean the file system gives none that can be relied on.
struct CFileStamp
{
    bool bFolder = false;
    uint64_t nSize = 0; // 0 for a folder
    int64_t nModifiedNs = 0;
    int64_t nChangedNs = 0;
    uint64_t nDevice = 0;
    uint64_t nInode = 0;
    uint32_t nLinks = 0;

    bool operator==(const CFileStamp&) const = default;

    // Whether times and identity are there to compare at all.
    bool IsUsable() const { return nModifiedNs > 0 && nChangedNs > 0 && nInode != 0; }

    // Whether now is this file unchanged. Removing another name of the file (a hard link) changes its status
    // time and link count but not its contents: the status time counts only while the link count is the same.
    bool IsUnchangedIn(const CFileStamp& now) const;
};

CFileStamp FileStampOf(const CFileInfo& info);
// The stamp of the file at path, a symbolic link followed; false when nothing is there.
bool ReadFileStamp(const std::filesystem::path& path, CFileStamp& stamp);
