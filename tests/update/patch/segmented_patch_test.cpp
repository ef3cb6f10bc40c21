// Segmented patches: two versions too large together for one frame's window are patched segment by segment, each
// from the parts of the earlier version most like it, and applying one holds one segment's reference at a time.
#include "update/files/native_file.h"
#include "update/patch/patch_applier.h"
#include "update/patch/patch_window.h"
#include "update/patch/segmented_patch.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace
{

constexpr uint64_t kMiB = 1 << 20;

// AddressSanitizer's shadow memory, red zones and quarantine are no part of the program's footprint.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Incompressible bytes, quickly: only matches against the reference make a patch small.
std::string Noise(std::size_t nSize, uint64_t nSeed)
{
    std::string s(nSize, '\0');
    uint64_t x = nSeed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < nSize; i += 8)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, nSize - i));
    }
    return s;
}

// The later version of a large file: its first and second halves trade places (as a linker may lay out the
// sections of a library anew), with scattered edits and an insertion.
std::string Rearranged(const std::string& strEarlier)
{
    const std::size_t nHalf = strEarlier.size() / 2;
    std::string strLater = strEarlier.substr(nHalf) + strEarlier.substr(0, nHalf);
    for (std::size_t i = 12345; i < strLater.size(); i += 3 * kMiB + 17)
    {
        strLater[i] ^= 0x21;
    }
    strLater.insert(strLater.size() / 3, Noise(100000, 99));
    return strLater;
}

std::string MakeSegmented(const TempDir& dir, const std::string& strEarlier, const std::string& strLater)
{
    WriteFile(dir / "later", strLater);
    CNativeFile target;
    CNativeFile out;
    EXPECT_TRUE(target.Open(dir / "later", kOpenRead));
    EXPECT_TRUE(out.Open(dir / "patch", kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
    std::string strWhy;
    // Level 1: what is tried here is the form, not how small zstd's best makes it.
    const std::optional<uint64_t> size = MakeSegmentedPatch(strEarlier, target, strLater.size(), out, 1, {}, strWhy);
    EXPECT_TRUE(size) << strWhy;
    const std::string strPatch = ReadFile(dir / "patch");
    EXPECT_EQ(size.value_or(0), strPatch.size());
    return strPatch;
}

struct CApplied
{
    bool bOk = false;
    std::string strResult;
    std::string strWhy;
};

// Applies patch in pieces of nPiece bytes, with the reference in memory or read from the file "earlier".
CApplied Apply(const TempDir& dir, const std::string& strReference, const std::string& strPatch, uint64_t nMaxSize,
               std::size_t nPiece, bool bFromFile)
{
    CApplied applied;
    {
        CNativeFile out;
        CNativeFile reference;
        EXPECT_TRUE(out.Open(dir / "result", kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
        if (bFromFile)
        {
            WriteFile(dir / "earlier", strReference);
            EXPECT_TRUE(reference.Open(dir / "earlier", kOpenRead));
        }
        CPatchApplier applier = bFromFile ? CPatchApplier(reference, strReference.size(), out, nMaxSize)
                                          : CPatchApplier(strReference, out, nMaxSize);
        bool bOk = true;
        for (std::size_t i = 0; bOk && i < strPatch.size(); i += nPiece)
        {
            bOk = applier.Feed(strPatch.data() + i, std::min(nPiece, strPatch.size() - i));
        }
        applied.bOk = bOk && applier.Finish();
        applied.strWhy = applier.Why();
    }
    applied.strResult = ReadFile(dir / "result");
    return applied;
}

TEST(SegmentTable, IsReadBackAsWrittenAndRefusedWhenItDoesNotAddUp)
{
    CSegmentTable table;
    table.nReferenceSize = 200 * kMiB;
    table.nTargetSize = kSegmentBytes + 5;
    table.segments = {{kSegmentBytes, 1000, {{0, kMiB}, {5 * kMiB, 2 * kMiB}}}, {5, 20, {}}};
    const std::string strFrame = SegmentTableFrame(table);

    CSegmentTable read;
    std::size_t nBytes = 0;
    std::string strWhy;
    ASSERT_EQ(ReadSegmentTable(strFrame + "frames follow", read, nBytes, strWhy), ETableRead::Read) << strWhy;
    EXPECT_EQ(nBytes, strFrame.size());
    EXPECT_EQ(read.nReferenceSize, table.nReferenceSize);
    EXPECT_EQ(read.nTargetSize, table.nTargetSize);
    EXPECT_EQ(read.segments, table.segments);
    EXPECT_EQ(ReadSegmentTable(strFrame.substr(0, strFrame.size() - 1), read, nBytes, strWhy), ETableRead::NeedMore);

    const auto Changed = [&](auto change)
    {
        CSegmentTable other = table;
        change(other);
        return SegmentTableFrame(other);
    };
    std::string strOtherVersion = strFrame;
    strOtherVersion[8] = 2;
    std::string strLonger = strFrame;
    strLonger[4] = static_cast<char>(strLonger[4] + 1);
    const struct
    {
        const char* szCase;
        std::string strFrame;
    } malformed[] = {
        {"another version", strOtherVersion},
        {"a length past its segments", strLonger + "x"},
        {"segments short of the file", Changed([](CSegmentTable& t) { t.nTargetSize += 1; })},
        {"segments past the file", Changed([](CSegmentTable& t) { t.nTargetSize -= 1; })},
        {"a segment over its size", Changed(
                                        [](CSegmentTable& t)
                                        {
                                            t.segments[0].nSize += 1;
                                            t.segments[1].nSize -= 1;
                                        })},
        {"an empty segment", Changed(
                                 [](CSegmentTable& t)
                                 {
                                     t.segments[0].nSize += 5;
                                     t.segments[1].nSize = 0;
                                 })},
        {"a frame of no bytes", Changed([](CSegmentTable& t) { t.segments[1].nFrameSize = 0; })},
        {"ranges out of order",
         Changed([](CSegmentTable& t) { std::swap(t.segments[0].ranges[0], t.segments[0].ranges[1]); })},
        {"a range past the earlier version",
         Changed([](CSegmentTable& t) { t.segments[0].ranges[1].nOffset = 199 * kMiB; })},
        {"an empty range", Changed([](CSegmentTable& t) { t.segments[0].ranges[0].nSize = 0; })},
        {"a reference too large",
         Changed([](CSegmentTable& t) { t.segments[0].ranges[1].nSize = kSegmentReferenceBytes; })},
        {"no table at all", std::string(64, 'x')},
    };
    for (const auto& c : malformed)
    {
        EXPECT_EQ(ReadSegmentTable(c.strFrame, read, nBytes, strWhy), ETableRead::Malformed) << c.szCase;
    }
}

TEST(ReferenceIndex, ChoosesTheBlocksASegmentCameFrom)
{
    const std::string strEarlier = Noise(128 * kMiB, 1);
    const CReferenceIndex index(strEarlier);
    // A segment made of two blocks of the earlier version, far apart, with new bytes around them.
    const std::string strSegment = Noise(300000, 2) + strEarlier.substr(5 * kMiB, kMiB) + Noise(1000, 3) +
                                   strEarlier.substr(100 * kMiB + 200000, 500000);
    const std::vector<CReferenceRange> ranges = index.RangesLike(strSegment);
    EXPECT_EQ(ranges, (std::vector<CReferenceRange>{{5 * kMiB, kMiB}, {100 * kMiB, kMiB}}));
    EXPECT_TRUE(index.RangesLike(Noise(kMiB, 4)).empty()) << "nothing in common: no reference";
    // An earlier version that fits is the whole reference.
    EXPECT_EQ(CReferenceIndex(strEarlier.substr(0, kSegmentReferenceBytes)).RangesLike(strSegment),
              (std::vector<CReferenceRange>{{0, kSegmentReferenceBytes}}));
}

// Two versions over the single frame's limit together (2 x 80 MiB): the patch is a table and three segments, and
// it makes the later version from the earlier one in memory or read from its file, in pieces of any length.
TEST(SegmentedPatch, MakesALaterVersionTooLargeForOneFrame)
{
    const TempDir dir;
    const std::string strEarlier = Noise(80 * kMiB, 5);
    const std::string strLater = Rearranged(strEarlier);
    ASSERT_FALSE(PatchWindowLog(strEarlier.size(), strLater.size()));
    const std::string strPatch = MakeSegmented(dir, strEarlier, strLater);
    EXPECT_LT(strPatch.size(), strLater.size() / 50) << "the halves that moved are found where they went";
    CSegmentTable table;
    std::size_t nTable = 0;
    std::string strWhy;
    ASSERT_EQ(ReadSegmentTable(strPatch, table, nTable, strWhy), ETableRead::Read) << strWhy;
    EXPECT_EQ(table.segments.size(), 3u);

    for (const auto& [nPiece, bFromFile] :
         {std::pair{std::size_t{1} << 20, true}, std::pair{std::size_t{4093}, false}, std::pair{nTable - 1, true}})
    {
        const CApplied applied = Apply(dir, strEarlier, strPatch, strLater.size(), nPiece, bFromFile);
        ASSERT_TRUE(applied.bOk) << applied.strWhy;
        EXPECT_TRUE(applied.strResult == strLater) << "piece " << nPiece;
    }

    // Whatever is wrong with it, it fails, and never makes more than it may.
    std::string strTableFlipped = strPatch;
    strTableFlipped[nTable - 3] ^= 0x40; // a range's size
    std::string strFrameFlipped = strPatch;
    strFrameFlipped[nTable + table.segments[0].nFrameSize + 100] ^= 0x01;
    std::string strOtherReference = strEarlier;
    strOtherReference[50 * kMiB] ^= 0x01;
    const struct
    {
        const char* szCase;
        std::string strReference;
        std::string strPatch;
        uint64_t nMaxSize;
    } cases[] = {
        {"cut short", strEarlier, strPatch.substr(0, strPatch.size() - 1), strLater.size()},
        {"cut at a segment's end", strEarlier, strPatch.substr(0, nTable + table.segments[0].nFrameSize),
         strLater.size()},
        {"a byte after its end", strEarlier, strPatch + "x", strLater.size()},
        {"a flipped bit in the table", strEarlier, strTableFlipped, strLater.size()},
        {"a flipped bit in a frame", strEarlier, strFrameFlipped, strLater.size()},
        {"another earlier version", strOtherReference, strPatch, strLater.size()},
        {"an earlier version of another size", strEarlier.substr(1), strPatch, strLater.size()},
        {"larger than allowed", strEarlier, strPatch, strLater.size() - 1},
        {"the table alone", strEarlier, strPatch.substr(0, nTable), strLater.size()},
    };
    for (const auto& c : cases)
    {
        const CApplied applied = Apply(dir, c.strReference, c.strPatch, c.nMaxSize, 65536, true);
        EXPECT_FALSE(applied.bOk) << c.szCase;
        EXPECT_FALSE(applied.strWhy.empty()) << c.szCase;
        EXPECT_LE(applied.strResult.size(), c.nMaxSize) << c.szCase;
    }
}

#ifndef _WIN32 // the source tree's seeds; /proc and cmp for the memory bound
// The fuzz target's seeds (tests/fuzz/make_corpus.sh): a table written by hand and frames made by the zstd tool
// with parts of the earlier version as their prefixes, and one frame of zstd --patch-from, make the later version.
TEST(SegmentedPatch, ReadsFramesTheZstdToolMade)
{
    std::string strEarlier;
    std::string strLater;
    for (int i = 1; i <= 20000; ++i)
    {
        const std::string strLine = std::to_string(i);
        strEarlier += strLine + "\n";
        strLater +=
            (strLine.size() == 3 && strLine[0] == '1' && strLine[2] == '5' ? "x" + strLine.substr(1, 1) : strLine) +
            "\n";
        if (i == 9999)
        {
            strLater += "inserted\n";
        }
    }
    const TempDir dir;
    for (const char* szSeed : {"segmented.zpatch", "one_frame.zpatch"})
    {
        const std::string strPatch =
            ReadFile(std::filesystem::path(VARNHOLT_SOURCE_DIR) / "tests/fuzz/corpus/patch_applier" / szSeed);
        for (const bool bFromFile : {false, true})
        {
            const CApplied applied = Apply(dir, strEarlier, strPatch, strLater.size(), 1000, bFromFile);
            ASSERT_TRUE(applied.bOk) << szSeed << ": " << applied.strWhy;
            EXPECT_TRUE(applied.strResult == strLater) << szSeed;
        }
    }
}

// The player's bound: patching a 300 MB file whose segments each draw on kSegmentReferenceBytes of the earlier
// version holds one reference and one segment's window, far below 256 MiB of resident memory. (About 10 s: the
// versions must be large for the bound to mean anything.)
TEST(SegmentedPatch, PatchingA300MBFileStaysWithinItsMemoryBound)
{
    const TempDir dir;
    constexpr std::size_t kSize = 300'000'000;
    constexpr std::size_t kChunk = 64 * 1024;
    {
        // The later version: the earlier one's 64 KiB chunks, each from up to 60 MiB before or after its place, so
        // that every segment's matches spread over more of the earlier version than one reference holds.
        const std::string strEarlier = Noise(kSize, 7);
        std::string strLater;
        strLater.reserve(kSize);
        uint64_t x = 12345;
        const std::size_t nChunks = kSize / kChunk;
        for (std::size_t i = 0; i < nChunks; ++i)
        {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            const auto nSpread = static_cast<std::ptrdiff_t>(60 * kMiB / kChunk);
            const std::ptrdiff_t nFrom = std::clamp<std::ptrdiff_t>(
                static_cast<std::ptrdiff_t>(i) + static_cast<std::ptrdiff_t>((x >> 33) % (2 * nSpread + 1)) - nSpread,
                0, static_cast<std::ptrdiff_t>(nChunks) - 1);
            strLater.append(strEarlier, static_cast<std::size_t>(nFrom) * kChunk, kChunk);
        }
        WriteFile(dir / "earlier", strEarlier);
        MakeSegmented(dir, strEarlier, strLater); // the later version in "later"
        // Everything goes before the measurement starts: large blocks go back to the system when freed.
    }
    CSegmentTable table;
    std::size_t nTable = 0;
    std::string strWhy;
    {
        std::ifstream in(dir / "patch", std::ios::binary);
        std::string strHead(kMaxSegmentTableBytes, '\0');
        in.read(strHead.data(), static_cast<std::streamsize>(strHead.size()));
        strHead.resize(static_cast<std::size_t>(in.gcount()));
        ASSERT_EQ(ReadSegmentTable(strHead, table, nTable, strWhy), ETableRead::Read) << strWhy;
    }
    uint64_t nLargestReference = 0;
    for (const CPatchSegment& segment : table.segments)
    {
        nLargestReference = std::max(nLargestReference, segment.ReferenceSize());
    }
    EXPECT_GE(nLargestReference, kSegmentReferenceBytes - 2 * kMiB) << "the bound is tried at its full size";

    // The peak resident memory from here on (writing 5 to clear_refs starts VmHWM again from the current size).
    {
        std::FILE* pClear = std::fopen("/proc/self/clear_refs", "w");
        ASSERT_NE(pClear, nullptr);
        ASSERT_GE(std::fputs("5", pClear), 0);
        ASSERT_EQ(std::fclose(pClear), 0);
    }
    const auto StatusKiB = [](std::string_view name)
    {
        std::ifstream status("/proc/self/status");
        for (std::string strLine; std::getline(status, strLine);)
        {
            if (strLine.starts_with(name))
            {
                return std::stoull(strLine.substr(name.size()));
            }
        }
        return 0ull;
    };
    const uint64_t nBeforeKiB = StatusKiB("VmRSS:");
    bool bOk = false;
    {
        CNativeFile reference, patch, out;
        ASSERT_TRUE(reference.Open(dir / "earlier", kOpenRead));
        ASSERT_TRUE(patch.Open(dir / "patch", kOpenRead));
        ASSERT_TRUE(out.Open(dir / "result", kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
        CPatchApplier applier(reference, kSize, out, kSize);
        CByteBuffer buffer(65536);
        bOk = true;
        for (int64_t n; bOk && (n = patch.ReadSome(buffer.data(), buffer.size())) > 0;)
        {
            bOk = applier.Feed(buffer.data(), static_cast<std::size_t>(n));
        }
        bOk = bOk && applier.Finish();
        EXPECT_TRUE(bOk) << applier.Why();
    }
    const uint64_t nPeakKiB = StatusKiB("VmHWM:");
    std::printf("peak resident memory while patching a 300 MB file: %llu KiB (%llu KiB before)\n",
                static_cast<unsigned long long>(nPeakKiB), static_cast<unsigned long long>(nBeforeKiB));
    EXPECT_GT(nPeakKiB, kSegmentReferenceBytes / 1024) << "the measurement sees the reference";
    if (!kAddressSanitizer)
    {
        EXPECT_LE(nPeakKiB, 256u * 1024);
        // What applying added: one reference, one segment's window, zstd's and our buffers.
        EXPECT_LE(nPeakKiB - nBeforeKiB, (kSegmentReferenceBytes + kSegmentBytes + 8 * kMiB) / 1024);
    }
    ASSERT_TRUE(bOk);
    EXPECT_TRUE(RunTool("cmp -s " + (dir / "result").string() + " " + (dir / "later").string()) == 0);
}
#endif

} // namespace
