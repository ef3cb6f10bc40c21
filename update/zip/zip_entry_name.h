#pragma once

#include <string>
#include <string_view>

// Entry names: the caller's paths use backslashes, the archive stores '/'. Bytes outside ASCII pass through
// unchanged in both directions (there is no OEM code page to convert to here).

// The name as the archive stores it: every backslash turned into '/'.
std::string ToArchiveName(std::string_view strName);
// The name as the caller sees it: every '/' turned into a backslash.
std::string FromArchiveName(std::string_view strName);

// Whether a name ends with a separator, as the names of directory entries do.
bool HasTrailingSeparator(std::string_view strName);
// The name without its trailing separators.
std::string_view StripTrailingSeparators(std::string_view strName);
// The last component of a name (after the last separator of either kind).
std::string_view LastComponent(std::string_view strName);
