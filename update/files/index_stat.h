#pragma once

#include "update/files/file_stamp.h"

#include <cstdint>
#include <filesystem>
#include <optional>

// What the install index records of a file or folder to tell, later, whether it is still the same: its stamp
// without the link count, which the index does not keep (0 in every stat it reads or takes).
using CIndexStat = CFileStamp;

// The stat of the regular file or folder at a native path, a symbolic link followed; nothing when nothing is
// there or it is of another kind (a FIFO, a device). Any thread.
std::optional<CIndexStat> StatForIndex(const std::filesystem::path& path);
// The same of what a stat told.
struct CFileInfo;
std::optional<CIndexStat> IndexStatOf(const CFileInfo& info);

// The wall clock in nanoseconds since 1970, the clock file times are taken from. Any thread.
int64_t IndexClockNs();
