#pragma once

#include "update/files/native_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Segmented patches, for two versions too large together for one frame's window (PatchWindowLog): the new file
// is made in segments of kSegmentBytes, each one zstd frame whose reference is the joined ranges of the earlier
// version most like that segment, at most kSegmentReferenceBytes of them. A zstd skippable frame at the patch's
// start holds the table of the segments (SegmentTableFrame), so the player holds one segment's reference and
// window at a time, whatever the files' sizes: at most kSegmentReferenceBytes + kSegmentBytes and zstd's buffers.
//
// The table's frame: the skippable frame's magic kSegmentTableMagic and its length (32-bit little-endian), then
//   u32 version (1), u64 earlier size, u64 new size, u32 segment count, and for each segment:
//   u64 its size in the new file, u64 its frame's size in the patch, u32 range count, ranges as u64 offset, u64 size
// all little-endian. The frames follow in the order of their segments, and nothing after them.

constexpr uint64_t kSegmentBytes = 32ull << 20;
constexpr uint64_t kSegmentReferenceBytes = 96ull << 20;
// The earlier version is chosen from in blocks of this size.
constexpr uint64_t kSegmentBlockBytes = 1ull << 20;
constexpr uint32_t kSegmentTableMagic = 0x184D2A5B;
// A table larger than this is refused: a segment has at most kSegmentReferenceBytes / kSegmentBlockBytes ranges.
constexpr std::size_t kMaxSegmentTableBytes = 4u << 20;

// A part of the earlier version, in bytes from its start.
struct CReferenceRange
{
    uint64_t nOffset = 0;
    uint64_t nSize = 0;
    bool operator==(const CReferenceRange&) const = default;
};

struct CPatchSegment
{
    uint64_t nSize = 0;                  // of the new file, from where the segment before it ended
    uint64_t nFrameSize = 0;             // its frame's bytes in the patch
    std::vector<CReferenceRange> ranges; // its reference: these parts of the earlier version, joined in order
    uint64_t ReferenceSize() const;
    bool operator==(const CPatchSegment&) const = default;
};

struct CSegmentTable
{
    uint64_t nReferenceSize = 0;
    uint64_t nTargetSize = 0;
    std::vector<CPatchSegment> segments;
};

// The skippable frame that starts a segmented patch.
std::string SegmentTableFrame(const CSegmentTable& table);

enum class ETableRead
{
    NeedMore,  // the frame goes on past bytes
    Read,      // table holds it; nFrameBytes is its length
    Malformed, // strWhy says how
};
// Reads the table at the start of bytes. Malformed unless the segments make exactly the new size, each of 1 to
// kSegmentBytes bytes with a frame of at least one byte, and the ranges of each lie in order within the earlier
// version, none empty, at most kSegmentReferenceBytes together.
ETableRead ReadSegmentTable(std::string_view bytes, CSegmentTable& table, std::size_t& nFrameBytes,
                            std::string& strWhy);

// Which parts of an earlier version a segment of the new one is most like: content-defined anchors (a rolling
// hash picks about one position in 256 from the bytes themselves, so an insertion moves no anchor after it), each
// fingerprinted by the 32 bytes it starts, vote for the blocks of the earlier version holding the same
// fingerprint; the blocks with most votes make the reference, up to kSegmentReferenceBytes. The same bytes always
// give the same ranges. The index holds about 16 bytes per 256 of the earlier version.
class CReferenceIndex
{
public:
    explicit CReferenceIndex(std::string_view reference);
    std::vector<CReferenceRange> RangesLike(std::string_view segment) const;

private:
    uint64_t m_nReferenceSize;
    std::vector<std::pair<uint64_t, uint32_t>> m_anchors; // fingerprint, block; sorted, each pair once
};

// One segment's frame: segment compressed at nLevel with the joined ranges of reference as its prefix, long-distance
// matching, a window over both and the content size and checksum in the frame. Nothing, with strWhy set, on a
// stop request or when zstd refuses.
std::optional<std::string> MakeSegmentFrame(std::string_view reference, const std::vector<CReferenceRange>& ranges,
                                            std::string_view segment, int nLevel, std::stop_token stop,
                                            std::string& strWhy);

// A whole segmented patch from reference to the nTargetSize bytes of target (from its current position), written to
// out, the segments one after another. Returns its size; nothing, with strWhy set, when target does not hold
// nTargetSize bytes, a read or a write fails (errno set), or on a stop request.
std::optional<uint64_t> MakeSegmentedPatch(std::string_view reference, CNativeFile& target, uint64_t nTargetSize,
                                           CNativeFile& out, int nLevel, std::stop_token stop, std::string& strWhy);
