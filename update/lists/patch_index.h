#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The patch index a mirror serves beside patch.dat (kPatchIndexFileName): for a listed file, the patches that
// turn an earlier version of it into the listed one. A text of lines ending in "\n":
//
//   ZentorUpdate patches 1
//   patch <new checksum> <new size> <earlier checksum> <earlier size> <earlier SHA-256 or -> <patch size> <path>
//   ...
//
// Lines go in the byte order of their paths. Checksums are the manifest's, 8 lower-case hex digits; sizes decimal; the
// SHA-256 64 lower-case hex digits (a signed release always gives it); the path as patch.dat lists it. Each patch lies
// beside the file's archive as PatchFileName(path, earlier checksum). The new checksum and size say which version a
// patch makes: a patch whose file the manifest lists otherwise is of another release and never fetched.

struct CPatchSource
{
    uint32_t dwNewChecksum = 0;
    uint64_t nNewSize = 0;
    uint32_t dwOldChecksum = 0;
    uint64_t nOldSize = 0;
    std::string strOldSha256; // empty when the index gives none
    uint64_t nPatchSize = 0;
    bool operator==(const CPatchSource&) const = default;
};

// By the path as patch.dat lists it; for each, at most one patch from each earlier checksum.
using PatchIndex = std::map<std::string, std::vector<CPatchSource>>;

// The largest patch index a run reads or the pack run writes; a longer one is refused at its head.
constexpr uint64_t kMaxPatchIndexBytes = 64ull << 20;
// The most patches one file has.
constexpr std::size_t kMaxPatchSources = 16;

// The index a text holds; nothing, with strWhy set, when any line is malformed or out of order, a path is not one a
// manifest can list or is the program's own, a file has two patches from one checksum or more than kMaxPatchSources, or
// the text is longer than kMaxPatchIndexBytes. The index is taken whole or not at all.
std::optional<PatchIndex> ReadPatchIndex(std::string_view text, std::string& strWhy);

// The text of an index, which ReadPatchIndex reads back as the same index when every path is listable and every
// SHA-256 is empty or 64 lower-case hex digits.
std::string WritePatchIndex(const PatchIndex& index);

// "<path>.<earlier checksum, 8 lower-case hex digits>.zpatch": the patch's name beside the file's archive.
std::string PatchFileName(const std::string& strPath, uint32_t dwOldChecksum);
