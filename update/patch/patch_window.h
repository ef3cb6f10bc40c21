#pragma once

// Layer "patch" (update/patch): binary patches between two versions of a file, zstd frames that use the earlier
// version as their reference. It uses the files layer only.

#include <cstdint>
#include <optional>

// A patch reaches back into its reference by at most its window, which must span the reference and the new file
// together. The player holds the reference and the window in memory while it applies a patch, so a pair of
// versions larger than 2^kMaxPatchWindowLog bytes together gets no patch (the player takes the full archive):
// applying one needs at most about twice that much memory.
constexpr int kMaxPatchWindowLog = 27;

// The window log a patch from a reference of nReference bytes to a file of nTarget bytes is made with; nothing
// when the two are too large together.
std::optional<int> PatchWindowLog(uint64_t nReference, uint64_t nTarget);
