#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What the install index records of a file or folder to tell, later, whether it is still the same: its kind,
// size, modification and status-change times in nanoseconds and its identity (device and inode; volume serial and file
// index on Windows). Zero times or a zero inode mean the file system gives none that can be relied on.
struct CIndexStat
{
    bool bFolder = false;
    uint64_t nSize = 0;
    int64_t nModifiedNs = 0;
    int64_t nChangedNs = 0;
    uint64_t nDevice = 0;
    uint64_t nInode = 0;

    bool operator==(const CIndexStat&) const = default;
    // Whether times and identity are there to compare at all.
    bool IsUsable() const { return nModifiedNs > 0 && nChangedNs > 0 && nInode != 0; }
};

// The stat of the regular file or folder at a native path, a symbolic link followed; nothing when nothing is
// there or it is of another kind (a FIFO, a device). Any thread.
std::optional<CIndexStat> StatForIndex(const std::filesystem::path& path);

// The wall clock in nanoseconds since 1970, the clock file times are taken from. Any thread.
int64_t IndexClockNs();
