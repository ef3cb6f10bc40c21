#pragma once

#include <string_view>

// Whether a relative path from outside (a manifest line, an archive entry name) may be joined to the install
// folder: it is not empty, not absolute (either separator), names no drive or stream (no ':'), holds no NUL,
// and none of its components is empty or climbs out ("..", or dots and spaces that Windows reads as "..").
// Both separators count. A trailing separator, as directory entries have, is the caller's to strip.
bool IsSafeRelativePath(std::string_view strPath);
