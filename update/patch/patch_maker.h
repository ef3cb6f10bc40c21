#pragma once

#include "update/files/native_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The compression level of patches: zstd's 19, with long-distance matching, as `zstd -19 --long --patch-from`.
constexpr int kPatchLevel = 19;

// The bytes MakePatch passes by, for a caller that hashes them: the target's as they are read, the patch's as they
// are written. Either may be empty.
struct CPatchBytesSeen
{
    std::function<void(const unsigned char*, std::size_t)> onTarget;
    std::function<void(const unsigned char*, std::size_t)> onPatch;
};

// Writes to out a patch that turns reference into the nTargetSize bytes read from target (from its current
// position): one zstd frame compressed with reference as its prefix, long-distance matching and a window over
// both (PatchWindowLog), its content size in its header. Returns the patch's size; nothing, with strWhy set,
// when the two are too large for a patch, target does not hold nTargetSize bytes, a read or a write fails
// (errno set) or a stop is requested on stop. pSeen, when given, sees the bytes read and written. Any thread; each
// call has its own compression context.
std::optional<uint64_t> MakePatch(std::string_view reference, CNativeFile& target, uint64_t nTargetSize,
                                  CNativeFile& out, std::stop_token stop, std::string& strWhy,
                                  const CPatchBytesSeen* pSeen = nullptr);
