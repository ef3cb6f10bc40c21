// Creating .pack archives: the bytes written, field by field, and what Info-ZIP makes of them.

#include "update/zip/pack_archive.h"

#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/zip_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

// Packs files into archives inside temporary directories and checks the result at three levels:
// the raw bytes, the exit codes and output of unzip and zipinfo, and the archive reopened through
// CPackArchive. The tests of header fields go through Pack, which writes and closes a one-entry
// archive, and then Parse, which cuts its bytes into a ParsedPack to compare. Tests that need
// several entries, an empty archive or a failure drive CZipFile and CPackArchive themselves, in
// the order Open, CreateOnFile, AddFile, Close.
uint16_t Le16(const std::string& bytes, std::size_t nPos)
{
    // The casts to unsigned char keep bytes from 0x80 up from turning negative and setting the
    // high bits of the result. at() throws std::out_of_range past the end, so a cut archive fails
    // the test instead of reading stray memory.
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(nPos)) |
                                 (static_cast<unsigned char>(bytes.at(nPos + 1)) << 8));
}

// Joins two Le16 halves, the low one first: the bytes 50 4b 03 04 give 0x4b50 and 0x0403, so
// 0x04034b50.
uint32_t Le32(const std::string& bytes, std::size_t nPos)
{
    // The high half is widened before the shift, because a uint16_t promotes to int and a half
    // such as 0x81B4 shifted by 16 would not fit in one.
    return static_cast<uint32_t>(Le16(bytes, nPos)) | (static_cast<uint32_t>(Le16(bytes, nPos + 2)) << 16);
}

// Sets access and modification time alike, in whole seconds. A failed ASSERT returns from this
// helper alone; the calling test is marked as failed but runs on.
void SetMtime(const fs::path& path, std::time_t time)
{
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Packs one file the way the pack worker does.
bool Pack(const fs::path& archive, const std::string& strSource, const std::string& strName, int nLevel = -1,
          int nFlags = 7)
{
    CZipFile file;
    CFileException error(CFileException::none, "", "");
    // EXPECT rather than ASSERT, as the bare return inside ASSERT does not compile in a function
    // with a bool result.
    EXPECT_TRUE(file.Open(archive.string(), CZipFile::modeCreate | CZipFile::modeWrite, &error)) << error.what();
    CPackArchive pack;
    pack.CreateOnFile(file);
    // The answer is kept until after Close, so the archive gets its end record also when the file
    // was not added.
    const bool bAdded = pack.AddFile(strSource, strName, nLevel, nFlags, 65536);
    pack.Close();
    return bAdded;
}

// The fields of a one-entry archive, read at the offsets the layout fixes; any stray byte fails the parse.
struct ParsedPack
{
    uint32_t dwLocalSignature, dwCentralSignature, dwEndSignature;
    uint16_t nNeeded, nFlag, nMethod, nTime, nDate, nNameLength, nExtraLength;
    uint32_t dwCrc, dwCompressed, dwUncompressed;
    uint16_t nMadeBy, nCentralNeeded, nCentralFlag, nCentralMethod, nCentralTime, nCentralDate;
    uint32_t dwCentralCrc, dwCentralCompressed, dwCentralUncompressed;
    uint16_t nCentralNameLength, nCentralExtra, nComment, nDisk, nInternal;
    uint32_t dwExternal, dwLocalOffset;
    uint16_t nEndDisk, nEndDirectoryDisk, nEndEntriesOnDisk, nEndEntries;
    uint32_t dwDirectorySize, dwDirectoryOffset;
    uint16_t nEndComment;
    // strData holds the entry's bytes as they lie in the archive, so still compressed for method
    // 8.
    std::string strLocalName, strCentralName, strData;
};

::testing::AssertionResult Parse(const std::string& bytes, ParsedPack& p)
{
    // 98 bytes: the fixed parts of one local header, one central header and the end record. Names
    // and data come on top, so anything shorter cannot hold an entry.
    if (bytes.size() < 30 + 46 + 22)
    {
        return ::testing::AssertionFailure() << "archive of " << bytes.size() << " bytes";
    }
    p.dwLocalSignature = Le32(bytes, 0);
    p.nNeeded = Le16(bytes, 4);
    p.nFlag = Le16(bytes, 6);
    p.nMethod = Le16(bytes, 8);
    p.nTime = Le16(bytes, 10);
    p.nDate = Le16(bytes, 12);
    p.dwCrc = Le32(bytes, 14);
    p.dwCompressed = Le32(bytes, 18);
    p.dwUncompressed = Le32(bytes, 22);
    p.nNameLength = Le16(bytes, 26);
    p.nExtraLength = Le16(bytes, 28);
    p.strLocalName = bytes.substr(30, p.nNameLength);
    // From here on the positions depend on the lengths just read. For four.txt holding "abcd" the
    // data start at 30 + 8 = 38, the central header at 42 and the end record at 42 + 46 + 8 = 96,
    // in a file of 118 bytes.
    const std::size_t nData = 30 + p.nNameLength + p.nExtraLength;
    // substr throws if nData lies past the end, but quietly returns less when too few bytes
    // follow; reading the central header at nCentral throws in that case.
    p.strData = bytes.substr(nData, p.dwCompressed);
    const std::size_t nCentral = nData + p.dwCompressed;
    p.dwCentralSignature = Le32(bytes, nCentral);
    p.nMadeBy = Le16(bytes, nCentral + 4);
    p.nCentralNeeded = Le16(bytes, nCentral + 6);
    p.nCentralFlag = Le16(bytes, nCentral + 8);
    p.nCentralMethod = Le16(bytes, nCentral + 10);
    p.nCentralTime = Le16(bytes, nCentral + 12);
    p.nCentralDate = Le16(bytes, nCentral + 14);
    p.dwCentralCrc = Le32(bytes, nCentral + 16);
    p.dwCentralCompressed = Le32(bytes, nCentral + 20);
    p.dwCentralUncompressed = Le32(bytes, nCentral + 24);
    p.nCentralNameLength = Le16(bytes, nCentral + 28);
    p.nCentralExtra = Le16(bytes, nCentral + 30);
    p.nComment = Le16(bytes, nCentral + 32);
    p.nDisk = Le16(bytes, nCentral + 34);
    p.nInternal = Le16(bytes, nCentral + 36);
    p.dwExternal = Le32(bytes, nCentral + 38);
    p.dwLocalOffset = Le32(bytes, nCentral + 42);
    p.strCentralName = bytes.substr(nCentral + 46, p.nCentralNameLength);
    // The central extra and comment lengths are left out of the sum, so an archive carrying either
    // misses the size comparison and fails here, as does one with a second entry.
    const std::size_t nEnd = nCentral + 46 + p.nCentralNameLength;
    if (nEnd + 22 != bytes.size())
    {
        return ::testing::AssertionFailure() << "end record at " << nEnd << " in " << bytes.size() << " bytes";
    }
    p.dwEndSignature = Le32(bytes, nEnd);
    p.nEndDisk = Le16(bytes, nEnd + 4);
    p.nEndDirectoryDisk = Le16(bytes, nEnd + 6);
    p.nEndEntriesOnDisk = Le16(bytes, nEnd + 8);
    p.nEndEntries = Le16(bytes, nEnd + 10);
    p.dwDirectorySize = Le32(bytes, nEnd + 12);
    p.dwDirectoryOffset = Le32(bytes, nEnd + 16);
    p.nEndComment = Le16(bytes, nEnd + 20);
    // Ties the end record to the positions found by walking forward: offset 42 and size 54 in the
    // example of four.txt.
    if (p.dwDirectoryOffset != nCentral || p.dwDirectorySize != 46u + p.nCentralNameLength)
    {
        return ::testing::AssertionFailure()
               << "directory offset/size " << p.dwDirectoryOffset << "/" << p.dwDirectorySize;
    }
    // Success speaks for the layout alone; signatures and field values are left to the caller.
    return ::testing::AssertionSuccess();
}

// 2021-03-04 05:06:09 UTC; DOS keeps 2-second steps, so the seconds field says 4 (08 s).
constexpr std::time_t kKnownTime = 1614834369;
// Years since 1980 in the top 7 bits, month in 4, day in 5: 41, 3 and 4 make 0x5264. This is the
// UTC reading of kKnownTime, so a comparison with it holds where local time is UTC.
constexpr uint16_t kKnownDosDate = (41 << 9) | (3 << 5) | 4;
// Hour in the top 5 bits, minute in 6, halved seconds in 5: 5, 6 and 4 make 0x28C4.
constexpr uint16_t kKnownDosTime = (5 << 11) | (6 << 5) | 4;

// One source file and the header values it must lead to. The last two members default to a file
// without execute permission, so such cases leave them out.
struct FormatCase
{
    const char* szLabel;
    const char* szFile; // below the client root
    std::string strContents;
    bool bReadOnly;
    uint16_t nMethod;
    // Unix mode in the high 16 bits, DOS attributes in the low ones: 0x81B40020 is mode 0100664
    // with the archive bit 0x20; read-only adds 0x01 and hidden 0x02.
    uint32_t dwExternal;
    bool bExecutable = false;
    // The high byte is the host system, the low byte the ZIP version: 0x0014 is MS-DOS with 2.0,
    // 0x0314 Unix with 2.0.
    uint16_t nMadeBy = 0x0014;
};

// GoogleTest prints parameters through this operator. Without it a failing case would be shown as
// a dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const FormatCase& c)
{
    return os << c.szLabel;
}

// Builds data that deflate in part: the readable lines compress well, the noise between them
// hardly does. The length so far goes into both the line and the second argument of RandomBytes,
// so the rounds differ from each other.
std::string TextAndNoise(std::size_t nLength)
{
    std::string s;
    while (s.size() < nLength)
    {
        s += "Varnholt client file line " + std::to_string(s.size()) + "\n";
        s += RandomBytes(37, static_cast<unsigned>(s.size()));
    }
    // The loop overshoots, since a round adds a whole line and its noise; the cut gives the exact
    // size, and 0 gives an empty string.
    s.resize(nLength);
    return s;
}

// Needs no members: it gives the suite its name and parameter type, and INSTANTIATE_TEST_SUITE_P
// attaches the cases.
class PackFormatTest : public ::testing::TestWithParam<FormatCase>
{
};

// Gives one source a known time and mode, packs it, compares the raw fields, and then lets unzip
// and zipinfo read the same archive. The field checks are EXPECTs, so one run shows all fields
// that differ.
TEST_P(PackFormatTest, WritesEveryFieldAsFixed)
{
    const FormatCase& c = GetParam();
    TempDir dir;
    // The source is packed by a relative path, which resolves against this directory. Declared
    // after dir, so it is destroyed first, while the directory still exists.
    ScopedCurrentDir cwd(dir.Path());
    const fs::path source = dir / c.szFile;
    WriteFile(source, c.strContents);
    // Comes after the write, which would set the time anew; the permission changes below leave the
    // modification time alone.
    SetMtime(source, kKnownTime);
    if (c.bReadOnly)
    {
        // Replaces the whole mode, so it has to come before the execute bit is added below; the
        // other way round that bit would be lost.
        fs::permissions(source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    if (c.bExecutable)
    {
        // Owner execute alone, which makes 0544 of a read-only file. The expected modes 0555 and
        // 0775 show that this one bit yields execute for all three classes.
        fs::permissions(source, fs::perms::owner_exec, fs::perm_options::add);
    }
    std::string strWinName = c.szFile;
    // The name goes in with backslashes, while the header fields are compared with c.szFile and
    // its forward slashes, so the conversion on the way into the archive is tested too.
    std::replace(strWinName.begin(), strWinName.end(), '/', '\\');

    ASSERT_TRUE(Pack(dir / "out.pack", ".\\" + strWinName, strWinName));

    ParsedPack p{};
    const std::string bytes = ReadFile(dir / "out.pack");
    ASSERT_TRUE(Parse(bytes, p));
    EXPECT_EQ(p.dwLocalSignature, 0x04034b50u);
    EXPECT_EQ(p.dwCentralSignature, 0x02014b50u);
    EXPECT_EQ(p.dwEndSignature, 0x06054b50u);

    EXPECT_EQ(p.nNeeded, 20);
    // With bit 3 clear no data descriptor follows the data, so CRC-32 and sizes must already stand
    // in the local header.
    EXPECT_EQ(p.nFlag, 0);
    EXPECT_EQ(p.nMethod, c.nMethod);
    EXPECT_EQ(p.nDate, kKnownDosDate);
    EXPECT_EQ(p.nTime, kKnownDosTime);
    EXPECT_EQ(p.dwCrc, Crc32Of(c.strContents));
    EXPECT_EQ(p.dwUncompressed, c.strContents.size());
    EXPECT_EQ(p.nExtraLength, 0);
    EXPECT_EQ(p.strLocalName, c.szFile);

    EXPECT_EQ(p.nMadeBy, c.nMadeBy);
    EXPECT_EQ(p.nCentralNeeded, 20);
    EXPECT_EQ(p.nCentralFlag, 0);
    EXPECT_EQ(p.nCentralMethod, c.nMethod);
    EXPECT_EQ(p.nCentralDate, kKnownDosDate);
    EXPECT_EQ(p.nCentralTime, kKnownDosTime);
    // The compressed size is not part of the case, so the central values are held against the
    // local ones, with which they must agree.
    EXPECT_EQ(p.dwCentralCrc, p.dwCrc);
    EXPECT_EQ(p.dwCentralCompressed, p.dwCompressed);
    EXPECT_EQ(p.dwCentralUncompressed, p.dwUncompressed);
    EXPECT_EQ(p.nCentralExtra, 0);
    EXPECT_EQ(p.nComment, 0);
    EXPECT_EQ(p.nDisk, 0);
    EXPECT_EQ(p.nInternal, 0);
    EXPECT_EQ(p.dwExternal, c.dwExternal);
    EXPECT_EQ(p.dwLocalOffset, 0u);
    EXPECT_EQ(p.strCentralName, c.szFile);

    EXPECT_EQ(p.nEndDisk, 0);
    EXPECT_EQ(p.nEndDirectoryDisk, 0);
    EXPECT_EQ(p.nEndEntriesOnDisk, 1);
    EXPECT_EQ(p.nEndEntries, 1);
    EXPECT_EQ(p.nEndComment, 0);

    if (c.nMethod == 0)
    {
        EXPECT_EQ(p.strData, c.strContents);
    }
    else
    {
        // Asks for equal bytes, not just equal contents after inflating. EXPECT_TRUE with == also
        // keeps a failure from printing large binary strings, as EXPECT_EQ would.
        EXPECT_TRUE(p.strData == RawDeflate(c.strContents, Z_DEFAULT_COMPRESSION))
            << "deflate stream differs from zlib's level 6, window 15, memory level 8";
    }

    // An independent reader accepts it and sees the same entry.
    std::string strOutput;
    // unzip -t unpacks the entry in memory and checks its CRC-32; exit code 0 means it found
    // nothing wrong.
    EXPECT_EQ(RunTool("unzip -t " + (dir / "out.pack").string(), &strOutput), 0) << strOutput;
    // ASSERT here, as the searches below need the listing. They match zipinfo's text including its
    // column spacing.
    ASSERT_EQ(RunTool("zipinfo -v " + (dir / "out.pack").string(), &strOutput), 0) << strOutput;
    EXPECT_NE(strOutput.find(std::string("file system or operating system of origin:      ") +
                             (c.bExecutable ? "Unix" : "MS-DOS")),
              std::string::npos)
        << strOutput;
    if (c.bExecutable)
    {
        // Info-ZIP takes the mode as it stands: readable and executable by all, writable unless read-only.
        EXPECT_NE(strOutput.find(c.bReadOnly ? "Unix file attributes (100555 octal):            -r-xr-xr-x"
                                             : "Unix file attributes (100775 octal):            -rwxrwxr-x"),
                  std::string::npos)
            << strOutput;
    }
    EXPECT_NE(strOutput.find("minimum software version required to extract:   2.0"), std::string::npos);
    EXPECT_NE(strOutput.find("file last modified on (DOS date/time):          2021 Mar 4 05:06:08"), std::string::npos)
        << strOutput;
    EXPECT_NE(strOutput.find(c.nMethod == 0 ? "compression method:                             none (stored)"
                                            : "compression method:                             deflated"),
              std::string::npos)
        << strOutput;
}

// The 4 and 5 byte cases lie on both sides of the store limit. 200 * 1024 bytes fill Pack's
// 65536-byte buffer three times and leave 8192, so the source takes several reads. In the external
// attributes 0x8124 is mode 0100444, 0x81FD is 0100775 and 0x816D is 0100555. The label doubles as
// the test's name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, PackFormatTest,
    ::testing::Values(
        FormatCase{"empty", "system/empty.dat", "", false, 0, 0x81B40020},
        FormatCase{"four_bytes", "four.txt", "abcd", false, 0, 0x81B40020},
        FormatCase{"five_bytes", "five.txt", "abcde", false, 8, 0x81B40020},
        FormatCase{"multi_chunk", "system/kelvorn.exe", TextAndNoise(200 * 1024), false, 8, 0x81B40020},
        FormatCase{"read_only", "maps/read_only.map", TextAndNoise(3000), true, 8, 0x81240021},
        FormatCase{"hidden", "system/.hidden.ini", "setting=1\n", false, 8, 0x80900022},
        FormatCase{"executable", "system/kelvorn", TextAndNoise(3000), false, 8, 0x81FD0020, true, 0x0314},
        FormatCase{"read_only_executable", "bin/tool", TextAndNoise(3000), true, 8, 0x816D0021, true, 0x0314},
        FormatCase{"hidden_executable", "bin/.helper", "#!/bin/sh\n", false, 8, 0x81FD0022, true, 0x0314}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.szLabel); });

TEST(PackArchiveTest, EmptyArchiveIsTheEndRecordAlone)
{
    TempDir dir;
    WriteFile(dir / "old.pack", RandomBytes(5000, 1)); // truncated by the create
    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "old.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    EXPECT_EQ(pack.GetEntryCount(), 0);
    pack.Close();

    // The length is given because the literal contains zero bytes; without it the string would end
    // after the 4 signature bytes.
    const std::string expected("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    EXPECT_EQ(ReadFile(dir / "old.pack"), expected);
    std::string strOutput;
    // For an archive without entries zipinfo exits with 1, its warning code, and not with 0.
    EXPECT_EQ(RunTool("zipinfo " + (dir / "old.pack").string(), &strOutput), 1)
        << "zipinfo: empty zipfile, " << strOutput;
}

// DOS fields carry no zone and take the local clock, so the same moment is packed under different
// zones. TZ belongs to the whole process; the value found at the start is put back after the loop.
TEST(PackArchiveTest, DosTimeIsLocalTime)
{
    struct Case
    {
        const char* szZone;
        std::time_t time;
        uint16_t nDate, nTime;
    };
    // POSIX counts zones westwards, so XST-9 lies nine hours east of UTC. 171360550 is 1975-06-07
    // 08:09:10 UTC, which gives month 6, day 7 and, with the seconds halved, 5.
    const Case cases[] = {
        // 20:06:08 UTC is 05:06:08 the next day nine hours east.
        {"XST-9", 1614888368, (41 << 9) | (3 << 5) | 5, (5 << 11) | (6 << 5) | 4},
        {"UTC", 1614888368, (41 << 9) | (3 << 5) | 4, (20 << 11) | (6 << 5) | 4},
        // Years before 1980 keep month, day and time with year field 0.
        {"UTC", 171360550, (0 << 9) | (6 << 5) | 7, (8 << 11) | (9 << 5) | 5},
    };
    const char* szOldZone = std::getenv("TZ");
    // Copied, because setenv may change the text that getenv points to. Afterwards the pointer
    // serves just to tell an unset TZ from an empty one.
    const std::string strOldZone = szOldZone != nullptr ? szOldZone : "";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szZone);
        ::setenv("TZ", c.szZone, 1);
        ::tzset();
        TempDir dir;
        WriteFile(dir / "a.txt", "some text");
        SetMtime(dir / "a.txt", c.time);
        ASSERT_TRUE(Pack(dir / "a.pack", (dir / "a.txt").string(), "a.txt"));
        ParsedPack p{};
        ASSERT_TRUE(Parse(ReadFile(dir / "a.pack"), p));
        EXPECT_EQ(p.nDate, c.nDate);
        EXPECT_EQ(p.nTime, c.nTime);
        EXPECT_EQ(p.nCentralDate, c.nDate);
        EXPECT_EQ(p.nCentralTime, c.nTime);
    }
    if (szOldZone != nullptr)
    {
        ::setenv("TZ", strOldZone.c_str(), 1);
    }
    else
    {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(PackArchiveTest, LevelsAndAddFlags)
{
    TempDir dir;
    const std::string strText = TextAndNoise(100000);
    WriteFile(dir / "big.txt", strText);
    WriteFile(dir / "tiny.txt", "abc");
    struct Case
    {
        const char* szFile;
        int nLevel;
        int nFlags;
        uint16_t nMethod;
        int nZlibLevel; // for deflated entries
    };
    // Levels outside 0 to 9 (-1, 42, -7) lead to zlib's 6, level 0 stores, and 1 and 9 pass
    // through. For the 3-byte file, flags 7 contain the value 4 and store it, while flags 0
    // deflate it although that makes it longer.
    const Case cases[] = {
        {"big.txt", -1, 7, 8, 6},
        {"big.txt", 42, 7, 8, 6},
        {"big.txt", -7, 7, 8, 6},
        {"big.txt", 9, 7, 8, 9},
        {"big.txt", 1, 7, 8, 1},
        {"big.txt", 0, 7, 0, 0},
        {"tiny.txt", -1, 7, 0, 0}, // bit 4 of the flags stores
                                   // what is shorter than 5 bytes
        {"tiny.txt", -1, 0, 8, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.szFile) + " level " + std::to_string(c.nLevel) + " flags " +
                     std::to_string(c.nFlags));
        ASSERT_TRUE(Pack(dir / "x.pack", (dir / c.szFile).string(), c.szFile, c.nLevel, c.nFlags));
        ParsedPack p{};
        ASSERT_TRUE(Parse(ReadFile(dir / "x.pack"), p));
        EXPECT_EQ(p.nMethod, c.nMethod);
        EXPECT_EQ(p.nFlag, 0);
        const std::string strContents = ReadFile(dir / c.szFile);
        EXPECT_EQ(p.strData, c.nMethod == 0 ? strContents : RawDeflate(strContents, c.nZlibLevel));
    }
}

// Two entries make the offsets matter: the second local header starts after the first one's data,
// and the directory holds one header after the other.
TEST(PackArchiveTest, SeveralEntriesGetTheirOffsetsAndNamesPassThrough)
{
    TempDir dir;
    WriteFile(dir / "a.txt", TextAndNoise(70000));
    WriteFile(dir / "b.bin", "xy");
    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "multi.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    // Bytes outside ASCII are stored as given (there is no OEM code page here).
    const std::string strNonAscii = "data\\caf\xc3\xa9\\b.bin";
    ASSERT_TRUE(pack.AddFile((dir / "a.txt").string(), "data\\a.txt"));
    ASSERT_TRUE(pack.AddFile((dir / "b.bin").string(), strNonAscii));
    EXPECT_EQ(pack.GetEntryCount(), 2);
    // The name comes back with backslashes, although the archive holds forward slashes, as the raw
    // bytes below show.
    EXPECT_EQ(pack.GetEntryName(1), strNonAscii);
    pack.Close();
    file.Close();

    const std::string bytes = ReadFile(dir / "multi.pack");
    // 30 fixed bytes, 10 for data/a.txt, and the compressed size from offset 18 of the first local
    // header.
    const std::size_t nSecond = 30 + 10 + Le32(bytes, 18);
    EXPECT_EQ(Le32(bytes, nSecond), 0x04034b50u);
    EXPECT_EQ(bytes.substr(nSecond + 30, Le16(bytes, nSecond + 26)), "data/caf\xc3\xa9/b.bin");
    // The directory offset stands at 16 of the 22-byte end record, so 6 bytes before the end of
    // the file.
    const uint32_t dwDirectory = Le32(bytes, bytes.size() - 6);
    EXPECT_EQ(Le32(bytes, dwDirectory + 42), 0u);
    // Skips the first central header, 46 bytes plus its 10-byte name; offset 42 within a central
    // header holds the position of its local header.
    EXPECT_EQ(Le32(bytes, dwDirectory + 46 + 10 + 42), nSecond);
    EXPECT_EQ(Le16(bytes, bytes.size() - 12), 2);
    std::string strOutput;
    EXPECT_EQ(RunTool("unzip -t " + (dir / "multi.pack").string(), &strOutput), 0) << strOutput;

    // A second object has just the file to go by, so these names come from the directory on disk
    // and not from what the writer kept in memory.
    CPackArchive reader;
    reader.OpenForReading((dir / "multi.pack").string());
    ASSERT_EQ(reader.GetEntryCount(), 2);
    EXPECT_EQ(reader.GetEntryName(0), "data\\a.txt");
    EXPECT_EQ(reader.GetEntryName(1), strNonAscii);
    reader.Close();
}

// AddFile reports the bytes it put into the archive and their checksum, whatever its buffer size.
TEST(PackArchiveTest, AddFileReportsWhatItRead)
{
    TempDir dir;
    const std::string strData = TextAndNoise(70001);
    WriteFile(dir / "a.txt", strData);
    // None of the sizes divides 70001: 7 leaves 1 byte, 4096 leaves 369 and 65536 leaves 4465, so
    // each run ends with a partly filled buffer.
    for (const unsigned nBufSize : {7u, 4096u, 65536u})
    {
        CZipFile file;
        ASSERT_TRUE(file.Open((dir / "a.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        CPackArchive::CReadSource read;
        ASSERT_TRUE(pack.AddFile((dir / "a.txt").string(), "a.txt", -1, 7, nBufSize, &read));
        pack.Close();
        file.Close();
        // Both values refer to the source bytes before compression, not to the deflated data.
        EXPECT_EQ(read.nBytes, strData.size()) << nBufSize;
        EXPECT_EQ(read.dwChecksum, ReferenceSum(strData)) << nBufSize;
    }
}

TEST(PackArchiveTest, UnreadableSourceReturnsFalseAndLeavesTheArchiveUnchanged)
{
    TempDir dir;
    // Linux lets a directory be opened for reading and fails at the read with EISDIR, so a
    // successful open alone does not make a source readable.
    fs::create_directory(dir / "folder");
    WriteFile(dir / "secret.txt", "hidden from us");
    fs::permissions(dir / "secret.txt", fs::perms::none);
    const bool bCanStillRead = ::access((dir / "secret.txt").c_str(), R_OK) == 0; // root reads anyway

    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    EXPECT_FALSE(pack.AddFile((dir / "missing.txt").string(), "missing.txt"));
    EXPECT_FALSE(pack.AddFile((dir / "folder").string(), "folder"));
    if (!bCanStillRead)
    {
        EXPECT_FALSE(pack.AddFile((dir / "secret.txt").string(), "secret.txt"));
    }
    // Refused sources leave neither an entry nor bytes behind: the 22 bytes checked below are the
    // end record alone.
    EXPECT_EQ(pack.GetEntryCount(), 0);
    pack.Close();
    EXPECT_EQ(fs::file_size(dir / "x.pack"), 22u);
}

// The name length field has 16 bits: 65535 is the longest name that fits, and 65536 would be
// written as 0.
TEST(PackArchiveTest, OverlongNameRaisesAndLeavesTheArchiveUsable)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "contents");
    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    try
    {
        pack.AddFile((dir / "a.txt").string(), std::string(65536, 'n'));
        // Reached when AddFile returns normally; FAIL records the failure and leaves the test.
        FAIL() << "no exception";
    }
    catch (const CZipException& e)
    {
        EXPECT_EQ(e.m_iCause, CZipException::tooLongData);
    }
    // The same object takes the longest possible name after the exception, and the reader below
    // must then find one entry, so nothing of the refused call may remain.
    EXPECT_TRUE(pack.AddFile((dir / "a.txt").string(), std::string(65535, 'n')));
    pack.Close();
    CPackArchive reader;
    reader.OpenForReading((dir / "x.pack").string());
    ASSERT_EQ(reader.GetEntryCount(), 1);
    EXPECT_EQ(reader.GetEntryName(0), std::string(65535, 'n'));
}

TEST(PackArchiveTest, FileThatIsNotOpenForWritingRaisesFileException)
{
    TempDir dir;
    CZipFile missing;
    CFileException error(CFileException::none, "", "");
    // modeCreate makes the file but not its parent folders, so this Open has to fail and fill in
    // error.
    EXPECT_FALSE(
        missing.Open((dir / "no" / "such" / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    CPackArchive pack;
    // A CZipFile whose Open failed is refused at this point, before an AddFile could try to write
    // to it.
    EXPECT_THROW(pack.CreateOnFile(missing), CFileException);

    WriteFile(dir / "ro.pack", "old contents");
    CZipFile readOnly;
    ASSERT_TRUE(readOnly.Open((dir / "ro.pack").string(), CZipFile::modeRead, nullptr));
    CPackArchive pack2;
    EXPECT_THROW(pack2.CreateOnFile(readOnly), CFileException);
    // Neither the open for reading nor the refused CreateOnFile may touch the contents.
    EXPECT_EQ(ReadFile(dir / "ro.pack"), "old contents");
}

TEST(PackArchiveTest, OpenFindsFoldersInAnotherLetterCase)
{
    TempDir dir;
    ScopedCurrentDir cwd(dir.Path());
    fs::create_directories(dir / "system");
    WriteFile(dir / "system" / "a.txt", "hello there");
    ASSERT_TRUE(Pack(dir / "a.pack", ".\\SYSTEM\\a.txt", "System\\a.txt")) << "source found in another letter case";
    CZipFile file;
    ASSERT_TRUE(file.Open(".\\SYSTEM\\A.txt.pack", CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    file.Close();
    // For the folder the spelling on disk wins, while the new file keeps the letter case it was
    // given, though a.txt lies beside it.
    EXPECT_TRUE(fs::exists(dir / "system" / "A.txt.pack"));
    EXPECT_FALSE(fs::exists(dir / "SYSTEM"));
}

// Writing beyond the file size limit fails like a full disk.
TEST(PackArchiveTest, WriteFailureRaisesFileException)
{
    TempDir dir;
    // Random bytes hardly compress, so the entry of 1 MiB is sure to pass the 256 KiB limit set
    // below.
    WriteFile(dir / "big.bin", RandomBytes(1 << 20, 7));
    CZipFile file;
    ASSERT_TRUE(file.Open((dir / "x.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);

    bool bThrew = false;
    {
        // Lives in this block alone, so the limit is gone before Close writes the end record.
        ScopedFileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.IsSet());
        try
        {
            pack.AddFile((dir / "big.bin").string(), "big.bin");
        }
        catch (const CFileException& e)
        {
            // Without the flag a run in which nothing is thrown would pass unseen; an exception of
            // another type leaves the test and fails it.
            bThrew = true;
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
        }
    }
    EXPECT_TRUE(bThrew);
    EXPECT_EQ(pack.GetEntryCount(), 0);
    pack.Close();
    EXPECT_EQ(fs::file_size(dir / "x.pack"), 22u) << "the failed entry was rolled back";
}

} // namespace
