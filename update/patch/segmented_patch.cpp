/*
 * Makes segmented patches, and writes and parses the table that starts them. MakeSegmentedPatch
 * indexes the reference once, then reads the target a segment at a time, asks the index for the
 * blocks most like it, and compresses the segment against those ranges. The ranges and the frame's
 * size go into the table, which is written first, ahead of the frames in the same order.
 * ReadSegmentTable is the counterpart of SegmentTableFrame: the two must agree on the layout field
 * by field, and the reader refuses ranges that are out of order or too large, which RangesLike
 * never produces.
 */
#include "update/patch/segmented_patch.h"

#include "update/patch/patch_context.h"
#include "update/patch/patch_window.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <zstd.h>

namespace
{

// ReadSegmentTable refuses any other value, so a change of the layout needs a new number here.
constexpr uint32_t kTableVersion = 1;
// A rolling hash whose top kAnchorBits bits are zero marks an anchor: one position in 2^kAnchorBits.
constexpr unsigned kAnchorBits = 8;
// Also the shortest input that can have an anchor.
constexpr std::size_t kFingerprintBytes = 32;
// A fingerprint found in more blocks than this is too common to tell one from another (runs of zeros, padding).
constexpr std::size_t kMaxBlocksPerFingerprint = 8;
// Votes are split between the blocks a fingerprint is found in; 840 is a multiple of every count up to 8.
constexpr uint64_t kVote = 840;
// A stop request is seen after at most this much of a segment is compressed.
constexpr std::size_t kCompressPiece = 1u << 20;

// One fixed pseudo-random 64-bit value for each byte value, made once on first use. The seed is
// constant, so equal bytes hash alike in every run and the choice of ranges is repeatable. The
// seed must not be zero, since the shifts and xors would then yield nothing but zeros.
const std::array<uint64_t, 256>& GearTable()
{
    static const std::array<uint64_t, 256> table = []
    {
        std::array<uint64_t, 256> values{};
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (uint64_t& value : values)
        {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            value = x;
        }
        return values;
    }();
    return table;
}

// Multiplying after each xor makes the order of the bytes count. Two different strings can still
// share a fingerprint; that only misplaces a vote, because the ranges chosen affect the patch's
// size and not its correctness.
uint64_t Fingerprint(const unsigned char* p)
{
    uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < kFingerprintBytes; ++i)
    {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// Calls onAnchor(position, fingerprint) for every anchor of bytes whose fingerprint lies within them.
template <class F> void ForEachAnchor(std::string_view bytes, F&& onAnchor)
{
    // Without this the subtraction for nLast would wrap.
    if (bytes.size() < kFingerprintBytes)
    {
        return;
    }
    const std::array<uint64_t, 256>& gear = GearTable();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t nLast = bytes.size() - kFingerprintBytes;
    uint64_t h = 0;
    for (std::size_t i = 0; i <= nLast; ++i)
    {
        // Each step shifts older bytes one bit further up, so after 64 steps a byte has left the
        // hash. The hash thus depends on at most the last 64 bytes, and two files agree on anchors
        // again soon after a difference. The fingerprint covers the bytes from i onward, not the
        // ones hashed before it.
        h = (h << 1) + gear[p[i]];
        if ((h >> (64 - kAnchorBits)) == 0)
        {
            onAnchor(i, Fingerprint(p + i));
        }
    }
}

// Appends the low nBytes bytes of n, lowest first, and drops any higher ones: 0x184D2A5B in 4
// bytes becomes 5B 2A 4D 18.
void PutLe(std::string& out, uint64_t n, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
    {
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
}

// Reads little-endian numbers from a table, remembering whether it ran short.
class CTableReader
{
public:
    explicit CTableReader(std::string_view bytes) : m_bytes(bytes) {}
    // Takes nBytes (at most 8) off the front. When too few are left it returns 0 and discards the
    // rest, so later reads come up short too; a caller may read several fields and check Short()
    // afterwards.
    uint64_t Next(int nBytes)
    {
        if (m_bytes.size() < static_cast<std::size_t>(nBytes))
        {
            m_bShort = true;
            m_bytes = {};
            return 0;
        }
        uint64_t n = 0;
        for (int i = nBytes - 1; i >= 0; --i)
        {
            n = (n << 8) | static_cast<unsigned char>(m_bytes[static_cast<std::size_t>(i)]);
        }
        m_bytes.remove_prefix(static_cast<std::size_t>(nBytes));
        return n;
    }
    bool Short() const { return m_bShort; }
    bool AtEnd() const { return m_bytes.empty(); }

private:
    std::string_view m_bytes;
    bool m_bShort = false;
};

} // namespace

// Ranges from RangesLike, or accepted by ReadSegmentTable, do not overlap and total at most
// kSegmentReferenceBytes, so this sum cannot wrap.
uint64_t CPatchSegment::ReferenceSize() const
{
    uint64_t nSize = 0;
    for (const CReferenceRange& range : ranges)
    {
        nSize += range.nSize;
    }
    return nSize;
}

// The payload is built first because its length precedes it; that length leaves out the 8 bytes of
// magic and length. A table without segments has a payload of 24 bytes and a frame of 32; a
// segment with one range adds 20 + 16 bytes.
std::string SegmentTableFrame(const CSegmentTable& table)
{
    std::string strPayload;
    PutLe(strPayload, kTableVersion, 4);
    PutLe(strPayload, table.nReferenceSize, 8);
    PutLe(strPayload, table.nTargetSize, 8);
    PutLe(strPayload, table.segments.size(), 4);
    for (const CPatchSegment& segment : table.segments)
    {
        PutLe(strPayload, segment.nSize, 8);
        PutLe(strPayload, segment.nFrameSize, 8);
        PutLe(strPayload, segment.ranges.size(), 4);
        for (const CReferenceRange& range : segment.ranges)
        {
            PutLe(strPayload, range.nOffset, 8);
            PutLe(strPayload, range.nSize, 8);
        }
    }
    std::string strFrame;
    PutLe(strFrame, kSegmentTableMagic, 4);
    PutLe(strFrame, strPayload.size(), 4);
    return strFrame + strPayload;
}

// Keeps no state between calls: after NeedMore the caller passes the same bytes again with more
// behind them, and parsing starts over. Fields are parsed only once the whole frame is there. On
// Malformed, table may be partly filled; nFrameBytes is set only on Read.
ETableRead ReadSegmentTable(std::string_view bytes, CSegmentTable& table, std::size_t& nFrameBytes, std::string& strWhy)
{
    if (bytes.size() < 8)
    {
        return ETableRead::NeedMore;
    }
    CTableReader head(bytes.substr(0, 8));
    if (head.Next(4) != kSegmentTableMagic)
    {
        strWhy = "the patch does not start with a table of segments";
        return ETableRead::Malformed;
    }
    const uint64_t nPayload = head.Next(4);
    // Checked before waiting for the payload, so a caller need not collect up to 4 GiB for a
    // length that will be refused.
    if (nPayload > kMaxSegmentTableBytes)
    {
        strWhy = "the patch's table of segments is too long";
        return ETableRead::Malformed;
    }
    if (bytes.size() < 8 + nPayload)
    {
        return ETableRead::NeedMore;
    }
    const auto Malformed = [&](const char* szWhy)
    {
        strWhy = std::string("the patch's table of segments is malformed: ") + szWhy;
        return ETableRead::Malformed;
    };
    CTableReader in(bytes.substr(8, static_cast<std::size_t>(nPayload)));
    if (in.Next(4) != kTableVersion)
    {
        return Malformed("of an unknown version");
    }
    table.nReferenceSize = in.Next(8);
    table.nTargetSize = in.Next(8);
    const uint64_t nSegments = in.Next(4);
    table.segments.clear();
    uint64_t nMade = 0;
    // The count is not checked against the payload beforehand; a count that is too high ends the
    // loop as soon as the reader runs short, so the memory used follows the bytes present.
    for (uint64_t i = 0; i < nSegments && !in.Short(); ++i)
    {
        CPatchSegment segment;
        segment.nSize = in.Next(8);
        segment.nFrameSize = in.Next(8);
        const uint64_t nRanges = in.Next(4);
        if (segment.nSize == 0 || segment.nSize > kSegmentBytes || segment.nFrameSize == 0)
        {
            return Malformed("a segment of no or too many bytes");
        }
        // nMade never exceeds nTargetSize, so the subtraction cannot wrap, whereas adding the
        // sizes first could.
        if (segment.nSize > table.nTargetSize - nMade)
        {
            return Malformed("the segments make more than the new file");
        }
        nMade += segment.nSize;
        uint64_t nEnd = 0;
        uint64_t nReference = 0;
        for (uint64_t r = 0; r < nRanges && !in.Short(); ++r)
        {
            CReferenceRange range;
            range.nOffset = in.Next(8);
            range.nSize = in.Next(8);
            // The offset is compared with the reference's size before it is subtracted from it, so
            // neither test can wrap. A range may start exactly where the one before it ended. The
            // ranges are therefore disjoint and their sum stays within nReferenceSize.
            if (range.nSize == 0 || range.nOffset < nEnd || range.nOffset > table.nReferenceSize ||
                range.nSize > table.nReferenceSize - range.nOffset)
            {
                return Malformed("a reference range out of order or outside the earlier version");
            }
            nEnd = range.nOffset + range.nSize;
            nReference += range.nSize;
            if (nReference > kSegmentReferenceBytes)
            {
                return Malformed("a segment's reference is too large");
            }
            segment.ranges.push_back(range);
        }
        table.segments.push_back(std::move(segment));
    }
    // A reader that ran short also reports AtEnd, so both tests are needed: one finds missing
    // bytes, the other bytes left over.
    if (in.Short() || !in.AtEnd())
    {
        return Malformed("its length is not that of its segments");
    }
    if (nMade != table.nTargetSize)
    {
        return Malformed("the segments do not make the new file");
    }
    nFrameBytes = static_cast<std::size_t>(8 + nPayload);
    return ETableRead::Read;
}

CReferenceIndex::CReferenceIndex(std::string_view reference) : m_nReferenceSize(reference.size())
{
    // Anchors fall on about one position in 256, so this is an estimate and not a limit.
    m_anchors.reserve(reference.size() >> kAnchorBits);
    ForEachAnchor(reference, [&](std::size_t nPos, uint64_t nFingerprint)
                  { m_anchors.emplace_back(nFingerprint, static_cast<uint32_t>(nPos / kSegmentBlockBytes)); });
    // Sorting groups equal fingerprints with their blocks ascending, and unique then drops repeats
    // within a block. A group's length is thus the number of different blocks: a fingerprint seen
    // in blocks 3, 3 and 7 leaves two entries. RangesLike's binary search relies on this order,
    // which the filtering below keeps.
    std::sort(m_anchors.begin(), m_anchors.end());
    m_anchors.erase(std::unique(m_anchors.begin(), m_anchors.end()), m_anchors.end());
    // Fingerprints of too many blocks say nothing of where a segment comes from.
    std::vector<std::pair<uint64_t, uint32_t>> kept;
    kept.reserve(m_anchors.size());
    for (std::size_t i = 0; i < m_anchors.size();)
    {
        std::size_t j = i;
        while (j < m_anchors.size() && m_anchors[j].first == m_anchors[i].first)
        {
            ++j;
        }
        if (j - i <= kMaxBlocksPerFingerprint)
        {
            kept.insert(kept.end(), m_anchors.begin() + static_cast<std::ptrdiff_t>(i),
                        m_anchors.begin() + static_cast<std::ptrdiff_t>(j));
        }
        i = j;
    }
    m_anchors = std::move(kept);
    m_anchors.shrink_to_fit();
}

// Blocks are ranked by votes, taken from the top until the budget is used, then put back in file
// order. When the segment shares no kept fingerprint with the reference the result is empty, and
// the segment is compressed without a prefix.
std::vector<CReferenceRange> CReferenceIndex::RangesLike(std::string_view segment) const
{
    if (m_nReferenceSize <= kSegmentReferenceBytes)
    {
        // The whole earlier version fits.
        return m_nReferenceSize == 0 ? std::vector<CReferenceRange>{}
                                     : std::vector<CReferenceRange>{{0, m_nReferenceSize}};
    }
    // Rounded up, so a shorter block at the end has its own entry and each block number in
    // m_anchors is a valid index into votes.
    const std::size_t nBlocks =
        static_cast<std::size_t>((m_nReferenceSize + kSegmentBlockBytes - 1) / kSegmentBlockBytes);
    std::vector<uint64_t> votes(nBlocks, 0);
    ForEachAnchor(segment,
                  [&](std::size_t, uint64_t nFingerprint)
                  {
                      // The comparison looks at fingerprints alone, so the 0 paired with the key
                      // has no effect and the whole group is found.
                      const auto [first, last] = std::equal_range(
                          m_anchors.begin(), m_anchors.end(), std::make_pair(nFingerprint, uint32_t{0}),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
                      const auto nCount = static_cast<uint64_t>(last - first);
                      for (auto it = first; it != last; ++it)
                      {
                          // The constructor kept groups of at most 8, so the division is exact: a
                          // fingerprint in one block gives it 840, one in three blocks gives 280
                          // to each. An anchor that repeats in the segment votes each time.
                          votes[it->second] += kVote / nCount;
                      }
                  });
    std::vector<uint32_t> order(nBlocks);
    std::iota(order.begin(), order.end(), uint32_t{0});
    // A stable sort leaves equal votes in block order, which keeps the result the same from run to
    // run.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return votes[a] > votes[b]; });
    std::vector<uint32_t> picked;
    uint64_t nTotal = 0;
    for (const uint32_t nBlock : order)
    {
        const uint64_t nOffset = uint64_t{nBlock} * kSegmentBlockBytes;
        const uint64_t nSize = std::min(kSegmentBlockBytes, m_nReferenceSize - nOffset);
        // Votes descend, so nothing useful follows the first zero. The budget holds 96 full
        // blocks, and picking ends at the first block that would exceed it.
        if (votes[nBlock] == 0 || nTotal + nSize > kSegmentReferenceBytes)
        {
            break;
        }
        picked.push_back(nBlock);
        nTotal += nSize;
    }
    // The table needs ascending ranges, and neighbours must be adjacent to be merged: blocks 7, 2
    // and 3 become 2 MiB at offset 2 MiB and 1 MiB at offset 7 MiB.
    std::sort(picked.begin(), picked.end());
    std::vector<CReferenceRange> ranges;
    for (const uint32_t nBlock : picked)
    {
        const uint64_t nOffset = uint64_t{nBlock} * kSegmentBlockBytes;
        const uint64_t nSize = std::min(kSegmentBlockBytes, m_nReferenceSize - nOffset);
        if (!ranges.empty() && ranges.back().nOffset + ranges.back().nSize == nOffset)
        {
            ranges.back().nSize += nSize;
        }
        else
        {
            ranges.push_back({nOffset, nSize});
        }
    }
    return ranges;
}

std::optional<std::string> MakeSegmentFrame(std::string_view reference, const std::vector<CReferenceRange>& ranges,
                                            std::string_view segment, int nLevel, std::stop_token stop,
                                            std::string& strWhy)
{
    // One range is used where it lies; several are joined.
    std::string strJoined;
    // Points into reference or strJoined, and zstd reads through it during compression, so
    // strJoined must stay alive and unchanged until the frame is finished. It stays empty when
    // there are no ranges.
    std::string_view prefix;
    if (ranges.size() == 1)
    {
        prefix =
            reference.substr(static_cast<std::size_t>(ranges[0].nOffset), static_cast<std::size_t>(ranges[0].nSize));
    }
    else if (ranges.size() > 1)
    {
        uint64_t nJoined = 0;
        for (const CReferenceRange& range : ranges)
        {
            nJoined += range.nSize;
        }
        strJoined.reserve(static_cast<std::size_t>(nJoined));
        for (const CReferenceRange& range : ranges)
        {
            strJoined.append(
                reference.substr(static_cast<std::size_t>(range.nOffset), static_cast<std::size_t>(range.nSize)));
        }
        prefix = strJoined;
    }
    // The largest case, 96 MiB of reference with a segment of 32 MiB, is exactly 2^27 bytes and
    // just fits kMaxPatchWindowLog. Raising either constant alone would make full segments fail
    // here.
    const std::optional<int> windowLog = PatchWindowLog(prefix.size(), segment.size());
    if (!windowLog)
    {
        strWhy = "a segment and its reference are too large together for a patch";
        return std::nullopt;
    }
    const CPatchContext context = NewPatchContext(prefix, segment.size(), nLevel, *windowLog, strWhy);
    if (!context)
    {
        return std::nullopt;
    }
    ZSTD_CCtx* pContext = context.get();
    std::string strFrame;
    CByteBuffer out(ZSTD_CStreamOutSize());
    std::size_t nDone = 0;
    for (;;)
    {
        if (stop.stop_requested())
        {
            strWhy = "stopped";
            return std::nullopt;
        }
        // A full segment of 32 MiB goes through in 32 pieces, with a look at stop before each. An
        // empty one makes a single last piece of 0 bytes.
        const std::size_t nPiece = std::min(kCompressPiece, segment.size() - nDone);
        const bool bLast = nDone + nPiece == segment.size();
        ZSTD_inBuffer input{segment.data() + nDone, nPiece, 0};
        for (;;)
        {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            const std::size_t nLeft =
                ZSTD_compressStream2(pContext, &output, &input, bLast ? ZSTD_e_end : ZSTD_e_continue);
            if (!CheckZstd(nLeft, strWhy))
            {
                return std::nullopt;
            }
            strFrame.append(reinterpret_cast<const char*>(out.data()), output.pos);
            // A middle piece is done when zstd has taken its input; the last one only when nothing
            // is left to flush, or the frame would be cut short.
            if (bLast ? nLeft == 0 : input.pos == input.size)
            {
                break;
            }
        }
        nDone += nPiece;
        if (bLast)
        {
            return strFrame;
        }
    }
}

std::optional<uint64_t> MakeSegmentedPatch(std::string_view reference, CNativeFile& target, uint64_t nTargetSize,
                                           CNativeFile& out, int nLevel, std::stop_token stop, std::string& strWhy)
{
    const CReferenceIndex index(reference);
    CSegmentTable table;
    table.nReferenceSize = reference.size();
    table.nTargetSize = nTargetSize;
    // The frames wait in memory because the table before them needs their sizes, so the whole
    // compressed patch is held until the last segment is done. A stop, a failed read or a failed
    // compression therefore leaves out untouched.
    std::vector<std::string> frames;
    std::string strSegment;
    for (uint64_t nOffset = 0; nOffset < nTargetSize;)
    {
        // A target of 70 MiB is cut into 32, 32 and 6 MiB; an empty one has no segments, and its
        // patch is the table alone.
        const auto nSize = static_cast<std::size_t>(std::min(kSegmentBytes, nTargetSize - nOffset));
        strSegment.resize(nSize);
        std::size_t nGot = 0;
        while (nGot < nSize)
        {
            // A read may bring fewer bytes than asked, so it is repeated until the segment is
            // full; an end of file before that is an error.
            const int64_t n = target.ReadSome(strSegment.data() + nGot, nSize - nGot);
            if (n < 0)
            {
                strWhy = std::string("cannot read the file: ") + std::strerror(errno);
                return std::nullopt;
            }
            if (n == 0)
            {
                strWhy = "the file became shorter while its patch was made";
                return std::nullopt;
            }
            nGot += static_cast<std::size_t>(n);
        }
        CPatchSegment segment;
        segment.nSize = nSize;
        segment.ranges = index.RangesLike(strSegment);
        std::optional<std::string> frame =
            MakeSegmentFrame(reference, segment.ranges, strSegment, nLevel, stop, strWhy);
        if (!frame)
        {
            return std::nullopt;
        }
        segment.nFrameSize = frame->size();
        table.segments.push_back(std::move(segment));
        // Pushed in step with table.segments: the table stores no frame offsets, so a frame is
        // found only by its order and the sizes before it.
        frames.push_back(std::move(*frame));
        nOffset += nSize;
    }
    const std::string strTable = SegmentTableFrame(table);
    uint64_t nWritten = strTable.size();
    if (!out.WriteAll(strTable.data(), strTable.size()))
    {
        strWhy = std::string("cannot write the patch: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Stop is no longer looked at here; a failed write can leave part of the patch in out.
    for (const std::string& strFrame : frames)
    {
        if (!out.WriteAll(strFrame.data(), strFrame.size()))
        {
            strWhy = std::string("cannot write the patch: ") + std::strerror(errno);
            return std::nullopt;
        }
        nWritten += strFrame.size();
    }
    return nWritten;
}
