/*
 * Checks the 32-bit file checksum at three levels: ChecksumAdd on bytes in memory, CChecksumStream
 * on pieces of any length, and CFileEntry::ComputeChecksum on files, mostly against ReferenceSum.
 * An entry is first filled by SetPath; ComputeChecksum then goes on from m_nChecksumPos with the
 * sum held in m_dwChecksum, so a call's result depends on the calls made before it on the same
 * entry. The remaining tests cover how SetPath finds names and links, and how a path splits into
 * title and extension. File tests run inside a temporary folder made current by the fixture.
 */
#include "update/files/checksum_stream.h"
#include "update/files/file_entry.h"
#include "update/files/native_file.h"
#include "update/files/win_path.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const unsigned char* Bytes(std::string_view str)
{
    // Points into the caller's storage without copying, so the viewed bytes must outlive the use
    // of the pointer.
    return reinterpret_cast<const unsigned char*>(str.data());
}

// Sums a file on disk through a fresh entry, as the update worker does.
uint32_t ChecksumOfFile(const std::string& strWinPath, uint64_t* pBytesDone = nullptr)
{
    CFileEntry entry;
    // The result is ignored on purpose of the callers below: for a missing file the entry stays as
    // constructed, with size 0, and its sum comes out as 0.
    entry.SetPath(strWinPath, 0);
    std::atomic<uint64_t> nBytesDone{0};
    // Limit 0 means the whole file, false means no restart, and an empty stop token never asks to
    // stop.
    const uint32_t nSum = entry.ComputeChecksum(0, false, {}, &nBytesDone);
    if (pBytesDone != nullptr)
    {
        *pBytesDone = nBytesDone.load();
    }
    return nSum;
}

class FileEntryTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    // Declared after m_dir because it needs that folder's path; in destruction it goes first,
    // while the folder still exists.
    ScopedCurrentDir m_cwd{m_dir.Path()};
};

struct KnownSum
{
    const char* pszName;
    // A std::string rather than a char pointer, so that zero bytes inside the data count towards
    // its length.
    std::string strBytes;
    uint32_t nExpected;
};

TEST(ChecksumAdd, KnownValues)
{
    // Bytes are taken four at a time as little-endian words and added modulo 2^32; a short tail is
    // padded with zeros. So "abc" is 0x636261, and eight 0xFF bytes give 0xFFFFFFFF twice, which
    // wraps to 0xFFFFFFFE. In the high tail byte case 0x80 is the third byte of the second word,
    // giving 0x800000; read as a signed char it would spill ones into the bits above.
    const KnownSum cases[] = {
        {"empty", "", 0},
        {"one byte", "a", 0x61},
        {"abc", "abc", 0x636261},
        {"abcd", "abcd", 0x64636261},
        {"abcde", "abcde", 0x64636261u + 0x65u},
        {"wraps modulo 2^32", std::string(8, '\xFF'), 0xFFFFFFFEu},
        {"high tail byte", std::string("\0\0\0\0\0\0\x80", 7), 0x800000},
        {"zeros", std::string(1000, '\0'), 0},
    };
    for (const KnownSum& c : cases)
    {
        EXPECT_EQ(ChecksumAdd(0, Bytes(c.strBytes), c.strBytes.size()), c.nExpected) << c.pszName;
    }
    EXPECT_EQ(ChecksumAdd(0x10, Bytes("abc"), 3), 0x636271u) << "continues from the given sum";
}

TEST(ChecksumAdd, MatchesTheReferenceForEveryLengthAndAlignment)
{
    // Long enough for the largest slice, offset 3 plus 4099 bytes, so substr never shortens a
    // piece.
    const std::string data = RandomBytes(4096 + 64, 7);
    // Four consecutive start addresses cover each alignment relative to a 4-byte word, wherever
    // the string's buffer begins.
    for (std::size_t nOffset = 0; nOffset < 4; ++nOffset)
    {
        for (std::size_t nLength = 0; nLength <= 300; ++nLength)
        {
            const std::string_view piece = std::string_view(data).substr(nOffset, nLength);
            ASSERT_EQ(ChecksumAdd(0, Bytes(piece), piece.size()), ReferenceSum(piece))
                << "offset " << nOffset << " length " << nLength;
        }
        // 1024 whole words and a tail of three bytes, for a length well past the short ones above.
        const std::string_view big = std::string_view(data).substr(nOffset, 4096 + 3);
        EXPECT_EQ(ChecksumAdd(0, Bytes(big), big.size()), ReferenceSum(big));
    }
}

TEST(ChecksumAdd, PiecesOfWholeWordsGiveTheSumOfTheWhole)
{
    const std::string data = RandomBytes(100003, 3);
    uint32_t nSum = 0;
    std::size_t nPos = 0;
    // Each piece is a multiple of 4. ChecksumAdd keeps no position between calls, so a piece of 5
    // bytes would put the next byte into the lowest place of a word instead of the second.
    for (std::size_t nPiece : {4, 64, 1028, 16384, 4000})
    {
        nSum = ChecksumAdd(nSum, Bytes(data) + nPos, nPiece);
        nPos += nPiece;
    }
    // Only the last call may have an odd length: 21480 bytes are done, and the remaining 78523 are
    // 19630 words and three bytes.
    nSum = ChecksumAdd(nSum, Bytes(data) + nPos, data.size() - nPos);
    EXPECT_EQ(nSum, ReferenceSum(data));
}

TEST(ChecksumStream, PiecesOfAnyLengthGiveTheSumOfTheWhole)
{
    const std::string data = RandomBytes(100003, 3);
    const std::vector<std::vector<std::size_t>> splits = {
        {},                        // the whole in one piece
        {1, 1, 1, 1, 1},           // single bytes across a word
        {3, 5, 7, 1027, 16383, 2}, // no piece a whole number of words
        {65536, 1, 65536},         // the reader's chunk with a short read between
        {100003},                  // all, then an empty piece
    };
    for (const std::vector<std::size_t>& pieces : splits)
    {
        // Unlike ChecksumAdd, the stream has to keep its place within a word from one Add to the
        // next, which is what the odd piece lengths test.
        CChecksumStream stream;
        std::size_t nPos = 0;
        for (std::size_t nPiece : pieces)
        {
            // Keeps a split from running past the data: in the 65536, 1, 65536 case the last piece
            // is cut to 34466 bytes.
            nPiece = std::min(nPiece, data.size() - nPos);
            stream.Add(Bytes(data) + nPos, nPiece);
            nPos += nPiece;
            // The sum so far is the sum of the bytes so far, a partial last word included.
            ASSERT_EQ(stream.Sum(), ReferenceSum(std::string_view(data).substr(0, nPos)));
        }
        // Adds whatever the split left over. Where the pieces already cover the data this is an
        // Add of length 0, which must change neither sum nor size.
        stream.Add(Bytes(data) + nPos, data.size() - nPos);
        EXPECT_EQ(stream.Sum(), ReferenceSum(data)) << pieces.size() << " pieces";
        EXPECT_EQ(stream.Size(), data.size());
    }
}

TEST_F(FileEntryTest, NewEntry)
{
    CFileEntry entry;
    EXPECT_EQ(entry.m_nTag, 0);
    EXPECT_TRUE(entry.m_strPath.empty());
    // All bits set marks attributes not filled in yet; 0 could not be told from a file without
    // attributes.
    EXPECT_EQ(entry.m_dwAttributes, 0xFFFFFFFFu);
    EXPECT_EQ(entry.m_nSize, 0u);
    EXPECT_EQ(entry.m_dwChecksum, 0u);
    EXPECT_EQ(entry.m_nChecksumPos, 0u);
    // The recorded size is 0, so there is nothing to sum even though the entry has no path. A null
    // byte counter is accepted.
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), 0u);
}

TEST_F(FileEntryTest, FileSumsAcrossPieceBoundaries)
{
    const std::size_t kKiB = 1024;
    const std::size_t kMiB = 1024 * kKiB;
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 4095, 4096, 4097};
    for (std::size_t n = 16383; n <= 16389; ++n)
    {
        sizes.push_back(n);
    }
    for (std::size_t base : {256 * kKiB, kMiB, 3 * kMiB})
    {
        for (std::size_t delta = 0; delta <= 3; ++delta)
        {
            // Steps up to three bytes to either side of the boundary, so that each tail length
            // from 0 to 3 occurs near it. Delta 0 adds the same size twice, which does no harm.
            sizes.push_back(base - delta);
            sizes.push_back(base + delta);
        }
    }
    // As long as the largest size in the list, 3 MiB + 3, so each prefix taken below has its full
    // length.
    const std::string data = RandomBytes(3 * kMiB + 3, 11);
    for (std::size_t nSize : sizes)
    {
        const std::string_view bytes = std::string_view(data).substr(0, nSize);
        WriteFile("f.bin", bytes);
        uint64_t nBytesDone = 0;
        EXPECT_EQ(ChecksumOfFile("f.bin", &nBytesDone), ReferenceSum(bytes)) << nSize << " bytes";
        EXPECT_EQ(nBytesDone, nSize) << nSize << " bytes";
    }
}

TEST_F(FileEntryTest, FileOf16385BytesIs4096WordsPlusItsLastByte)
{
    std::string data = RandomBytes(16385, 5);
    WriteFile("f.bin", data);
    const uint32_t nWords = ChecksumAdd(0, Bytes(data), 16384);
    // The last byte starts a word of its own at offset 16384, so it adds its plain value of 0 to
    // 255; the cast keeps a byte above 127 from turning negative.
    EXPECT_EQ(ChecksumOfFile("f.bin"), nWords + static_cast<unsigned char>(data.back()));
}

TEST_F(FileEntryTest, EmptyMissingZeroAndFolderSumToZero)
{
    WriteFile("empty.txt", "");
    WriteFile("zeros.bin", std::string(70000, '\0'));
    fs::create_directory("folder");
    EXPECT_EQ(ChecksumOfFile("empty.txt"), 0u);
    EXPECT_EQ(ChecksumOfFile("zeros.bin"), 0u);
    EXPECT_EQ(ChecksumOfFile("missing.bin"), 0u);
    EXPECT_EQ(ChecksumOfFile("folder"), 0u);

    // An entry whose file has gone since it was filled: nothing can be read, nothing is added.
    WriteFile("gone.bin", "abcd");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("gone.bin", 0));
    fs::remove("gone.bin");
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), 0u);
    EXPECT_EQ(entry.m_nChecksumPos, 0u);
}

// One piece buffer handed to every checksum of a thread, as the scan does: a large file, then smaller ones and a
// file of one byte after it, each sums to its own bytes (nothing of an earlier file's pieces counts), on two
// threads each with its buffer at once.
TEST_F(FileEntryTest, OnePieceBufferServesEveryFileOfItsOwner)
{
    const std::vector<std::string> files = {RandomBytes(CPieceBuffer::kSize * 3 + 5, 21), RandomBytes(1000, 22), "x",
                                            RandomBytes(CPieceBuffer::kSize, 23), ""};
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        WriteFile("f" + std::to_string(i), files[i]);
    }
    const auto sumAll = [&](std::vector<uint32_t>& sums)
    {
        // Local to the call, so each of the two threads works on its own buffer.
        CPieceBuffer pieces;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces.Data()) % 4096, 0u) << "page-aligned";
        // Further rounds bring the large file after the empty one and the small ones after the
        // large one again, with a buffer already used.
        for (int nRound = 0; nRound < 3; ++nRound)
        {
            for (std::size_t i = 0; i < files.size(); ++i)
            {
                CFileEntry entry;
                EXPECT_TRUE(entry.SetPath("f" + std::to_string(i), 0));
                sums.push_back(entry.ComputeChecksum(0, false, {}, nullptr, nullptr, &pieces));
            }
        }
    };
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
    {
        // The jthread joins at the end of this block, so second is complete and no longer written
        // to when it is read below.
        std::jthread other([&] { sumAll(second); });
        sumAll(first);
    }
    ASSERT_EQ(first.size(), 3 * files.size());
    // Results are in file order, round after round: with five files, result 7 is file 2 of the
    // second round.
    for (std::size_t n = 0; n < first.size(); ++n)
    {
        EXPECT_EQ(first[n], ReferenceSum(files[n % files.size()])) << "file " << n % files.size();
    }
    EXPECT_EQ(second, first);
}

struct LimitCase
{
    uint64_t nLimit;
    // Expected both as the entry's position and as the count of bytes read, since each case starts
    // from 0.
    uint64_t nExpectedPos;
};

TEST_F(FileEntryTest, LimitRoundsUpToWholeWordsAndStopsAtTheRecordedSize)
{
    const std::string data = "0123456789";
    WriteFile("ten.txt", data);
    // A limit is rounded up to a multiple of 4, then held to the file's 10 bytes: 5 gives 8, while
    // 9 gives 12 and so 10. Limit 0 stands for no limit.
    const LimitCase cases[] = {{0, 10}, {1, 4},  {3, 4},   {4, 4},   {5, 8},
                               {8, 8},  {9, 10}, {10, 10}, {11, 10}, {1000, 10}};
    for (const LimitCase& c : cases)
    {
        // A fresh entry for each case; a used one would go on from the position the previous limit
        // left.
        CFileEntry entry;
        ASSERT_TRUE(entry.SetPath("ten.txt", 0));
        std::atomic<uint64_t> nBytesDone{0};
        const uint32_t nSum = entry.ComputeChecksum(c.nLimit, false, {}, &nBytesDone);
        const std::string_view read = std::string_view(data).substr(0, c.nExpectedPos);
        EXPECT_EQ(nSum, ReferenceSum(read)) << "limit " << c.nLimit;
        EXPECT_EQ(entry.m_dwChecksum, nSum);
        EXPECT_EQ(entry.m_nChecksumPos, c.nExpectedPos) << "limit " << c.nLimit;
        EXPECT_EQ(nBytesDone.load(), c.nExpectedPos) << "limit " << c.nLimit;
    }
}

TEST_F(FileEntryTest, LimitInsideALargeFileThenContinue)
{
    const std::string data = RandomBytes(1024 * 1024 + 3, 9);
    WriteFile("big.bin", data);
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("big.bin", 0));
    std::atomic<uint64_t> nBytesDone{0};
    // 300001 rounds up to 300004, which is 75001 whole words. Stopping on a word boundary is what
    // lets the next call simply add further words to the stored sum.
    EXPECT_EQ(entry.ComputeChecksum(300001, false, {}, &nBytesDone),
              ReferenceSum(std::string_view(data).substr(0, 300004)));
    EXPECT_EQ(entry.m_nChecksumPos, 300004u);
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, &nBytesDone), ReferenceSum(data));
    EXPECT_EQ(entry.m_nChecksumPos, data.size());
    // The counter adds up over both calls: 300004 bytes, then the remaining 748575. Bytes already
    // summed are not counted again.
    EXPECT_EQ(nBytesDone.load(), data.size());
}

TEST_F(FileEntryTest, ContinueRestartAndAlreadyDone)
{
    WriteFile("f.txt", "abcdefgh");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("f.txt", 0));
    EXPECT_EQ(entry.ComputeChecksum(4, false, {}, nullptr), 0x64636261u);
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), 0x64636261u + 0x68676665u);

    // The target is reached: the stored sum comes back without the file being read again.
    WriteFile("f.txt", "ABCDEFGH");
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), 0x64636261u + 0x68676665u);

    // Restart drops both the stored sum and the position, so the new content is read from its
    // first byte.
    EXPECT_EQ(entry.ComputeChecksum(0, true, {}, nullptr), 0x44434241u + 0x48474645u);
    EXPECT_EQ(entry.m_nChecksumPos, 8u);

    fs::remove("f.txt");
    // The restart takes effect even though the file cannot be read: the old sum does not survive
    // it.
    EXPECT_EQ(entry.ComputeChecksum(0, true, {}, nullptr), 0u);
    EXPECT_EQ(entry.m_nChecksumPos, 0u);
}

TEST_F(FileEntryTest, AbortFlagLeavesTheReadPieceOut)
{
    WriteFile("f.txt", "abcdefgh");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("f.txt", 0));
    std::stop_source stop;
    std::atomic<uint64_t> nBytesDone{0};
    EXPECT_EQ(entry.ComputeChecksum(4, false, stop.get_token(), &nBytesDone), 0x64636261u);

    stop.request_stop();
    // The stop was requested before this call, so sum, position and counter all stay at the first
    // four bytes.
    EXPECT_EQ(entry.ComputeChecksum(0, false, stop.get_token(), &nBytesDone), 0x64636261u);
    EXPECT_EQ(entry.m_nChecksumPos, 4u);
    EXPECT_EQ(nBytesDone.load(), 4u);

    // A stop request cannot be withdrawn, so going on needs a new source. The entry resumes at
    // position 4 and ends with the sum of an uninterrupted run.
    const std::stop_source notStopped;
    EXPECT_EQ(entry.ComputeChecksum(0, false, notStopped.get_token(), &nBytesDone), 0x64636261u + 0x68676665u);
    EXPECT_EQ(nBytesDone.load(), 8u);
}

// Writes bytes at nOffset of a file of nSize bytes whose other bytes are a hole (read as zeros).
void WriteSparse(const char* pszPath, uint64_t nSize, uint64_t nOffset, std::string_view bytes)
{
    CNativeFile file;
    ASSERT_TRUE(file.Open(pszPath, kOpenWrite | kOpenCreate | kOpenTruncate, 0644));
    // Growing the file first sets its full size without writing data; the bytes written next must
    // lie within nSize to keep that size.
    ASSERT_TRUE(file.Truncate(nSize));
    ASSERT_TRUE(file.WriteAllAt(bytes.data(), bytes.size(), nOffset));
    ASSERT_TRUE(file.Close());
}

// The 64-bit operand is needed: shifting a 32-bit int by 32 is undefined.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The words around and past the 4 GiB mark: 0,0,'A','B' | "CDEF" | "GHI".
uint32_t SumAcross4GiB()
{
    // Begins at 4 GiB - 4, a word boundary. The length is given because a view built from the bare
    // literal would end at its first zero byte.
    return ReferenceSum(std::string_view("\0\0ABCDEFGHI", 11));
}

// Positions past 4 GiB: the sum continues from just before the mark and must read the bytes beyond it from
// where they are. Reading the hole before it would take seconds and fill gigabytes of page cache, so the run
// starts near the end; zeros add nothing, so the sum is that of the whole file.
TEST_F(FileEntryTest, PositionsPast4GiB)
{
    WriteSparse("huge.bin", k4GiB + 7, k4GiB - 2, "ABCDEFGHI");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("huge.bin", 0));
    EXPECT_EQ(entry.m_nSize, k4GiB + 7);
    // Set by hand to skip the hole. The position must be a multiple of 4, and the stored sum of 0
    // is right for it because only zeros come before.
    entry.m_nChecksumPos = k4GiB - 8;
    std::atomic<uint64_t> nBytesDone{0};
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, &nBytesDone), SumAcross4GiB());
    EXPECT_EQ(entry.m_nChecksumPos, k4GiB + 7);
    // Counts only what this call read: 8 bytes below the mark and 7 above it.
    EXPECT_EQ(nBytesDone.load(), 15u);

    // Continuing from exactly 4 GiB reads there, not from the start of the file.
    const uint32_t nBelowMark = ReferenceSum(std::string_view("\0\0AB", 4));
    entry.m_nChecksumPos = k4GiB;
    // Position and sum belong together: having moved the position, the test must also supply the
    // sum of the bytes before it.
    entry.m_dwChecksum = nBelowMark;
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), SumAcross4GiB());
    EXPECT_EQ(entry.m_nChecksumPos, k4GiB + 7);

    // A limit beyond 4 GiB keeps its high bits.
    entry.m_nChecksumPos = k4GiB - 8;
    entry.m_dwChecksum = 0;
    // The limit is a position counted from the start of the file, not a number of bytes to read
    // now. 4 GiB + 1 rounds up to 4 GiB + 4; cut to 32 bits it would be 1, far behind the current
    // position.
    EXPECT_EQ(entry.ComputeChecksum(k4GiB + 1, false, {}, nullptr), ReferenceSum(std::string_view("\0\0ABCDEF", 8)));
    EXPECT_EQ(entry.m_nChecksumPos, k4GiB + 4);
}

// The same file summed from its first byte. Slow (about 4 GiB read from a hole, and as much page cache), so it
// runs only when asked for: --gtest_also_run_disabled_tests --gtest_filter='*WholeFileOver4GiB*'.
TEST_F(FileEntryTest, DISABLED_WholeFileOver4GiB)
{
    WriteSparse("huge.bin", k4GiB + 7, k4GiB - 2, "ABCDEFGHI");
    uint64_t nBytesDone = 0;
    EXPECT_EQ(ChecksumOfFile("huge.bin", &nBytesDone), SumAcross4GiB());
    EXPECT_EQ(nBytesDone, k4GiB + 7);
}

TEST_F(FileEntryTest, SetPathFindsANameInAnotherLetterCase)
{
    WriteFile("Data/System/Kelvorn.EXE", "abcd");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("Data\\System\\kelvorn.exe", 7));
    EXPECT_EQ(entry.m_strPath, "Data\\System\\Kelvorn.EXE");
    EXPECT_EQ(entry.m_nTag, 7);
    EXPECT_EQ(entry.m_nSize, 4u);
    EXPECT_EQ(entry.m_dwAttributes, kFileAttributeArchive);
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), 0x64636261u);

    // The folder part stays as the caller wrote it; the name comes from the file system.
    CFileEntry other;
    ASSERT_TRUE(other.SetPath(".\\data\\SYSTEM\\KELVORN.exe", 0));
    EXPECT_EQ(other.m_strPath, ".\\data\\SYSTEM\\Kelvorn.EXE");
    // The stored path still has folder names in the wrong letter case, so opening the file must
    // match those too, not just SetPath's search for the name.
    EXPECT_EQ(other.ComputeChecksum(0, false, {}, nullptr), 0x64636261u);
}

TEST_F(FileEntryTest, SetPathOnNothingLeavesTheEntryAsItWas)
{
    WriteFile("a.txt", "abc");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("a.txt", 3));
    entry.ComputeChecksum(0, false, {}, nullptr);
    // Taken after the checksum, so sum and position are not 0 and a failed SetPath that cleared
    // them would show.
    const CFileEntry before = entry;
    // In order: no such name, no such folder, a separator after a file, an empty path, and a file
    // used as a folder. The tag 5 differs from the stored 3, so setting it too early would show as
    // well.
    for (const char* pszPath : {"missing.txt", "nofolder\\a.txt", "a.txt\\", "", "a.txt\\b"})
    {
        EXPECT_FALSE(entry.SetPath(pszPath, 5)) << pszPath;
        EXPECT_EQ(entry.m_strPath, before.m_strPath) << pszPath;
        EXPECT_EQ(entry.m_nTag, before.m_nTag) << pszPath;
        EXPECT_EQ(entry.m_nSize, before.m_nSize) << pszPath;
        EXPECT_EQ(entry.m_dwChecksum, before.m_dwChecksum) << pszPath;
        EXPECT_EQ(entry.m_nChecksumPos, before.m_nChecksumPos) << pszPath;
    }
}

TEST_F(FileEntryTest, RefillingStartsTheChecksumPositionOver)
{
    WriteFile("a.txt", "abcd");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("a.txt", 0));
    entry.ComputeChecksum(0, false, {}, nullptr);
    ASSERT_EQ(entry.m_nChecksumPos, 4u);
    // Same path, yet the position must go back to 0; left at 4, the entry would count as finished
    // and return the old sum even for changed content.
    ASSERT_TRUE(entry.SetPath("a.txt", 0));
    EXPECT_EQ(entry.m_nChecksumPos, 0u);
}

TEST_F(FileEntryTest, LinkToAFileIsThatFile)
{
    WriteFile("target.bin", "abcd");
    fs::create_symlink("target.bin", "link.bin");
    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("LINK.bin", 0));
    EXPECT_EQ(entry.m_strPath, "link.bin");
    // The size of the target; the link itself would report 10, the length of the name it points
    // to.
    EXPECT_EQ(entry.m_nSize, 4u);
    EXPECT_EQ(entry.ComputeChecksum(0, false, {}, nullptr), 0x64636261u);

    fs::create_symlink("nowhere.bin", "dangling.bin");
    // A link whose target is missing counts as nothing found.
    EXPECT_FALSE(entry.SetPath("dangling.bin", 0));
}

struct NameCase
{
    const char* pszPath;
    const char* pszTitle;
    const char* pszExt;
};

TEST(FileEntryNames, TitleExtensionAndName)
{
    // The split is at the last dot of the name, and the name starts after the last backslash,
    // slash or drive colon. So the dot in "dir.d" is ignored, ".hidden" is all extension, and
    // "name." has the extension ".".
    const NameCase cases[] = {
        {"system\\kelvorn.exe", "kelvorn", ".exe"},
        {".\\a\\b\\x.tar.gz", "x.tar", ".gz"},
        {"noext", "noext", ""},
        {"dir.d\\file", "file", ""},
        {".hidden", "", ".hidden"},
        {"name.", "name", "."},
        {"C:file.txt", "file", ".txt"},
        {"a/b.ini", "b", ".ini"},
        {"folder\\", "", ""},
        {"", "", ""},
    };
    for (const NameCase& c : cases)
    {
        CFileEntry entry;
        // Only the path text is set; the three getters work from it alone, so no such file has to
        // exist.
        entry.m_strPath = c.pszPath;
        EXPECT_EQ(entry.GetFileTitle(), c.pszTitle) << c.pszPath;
        EXPECT_EQ(entry.GetFileExt(), c.pszExt) << c.pszPath;
        EXPECT_EQ(entry.GetFileName(), std::string(c.pszTitle) + c.pszExt) << c.pszPath;
    }
}

} // namespace
