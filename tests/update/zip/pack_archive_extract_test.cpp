// Extracting .pack archives: contents, times and write bits on disk, Windows letter case, names that would
// leave the install folder, damaged archives, and archives written by Info-ZIP.

#include "update/zip/pack_archive.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// 2021-03-04 05:06:09 UTC; an extracted file gets the even second below it.
constexpr std::time_t kKnownTime = 1614834369;
// Given to files already in place before an extraction. It differs from the packed time, so the
// modification time alone shows whether a file was replaced or left alone.
constexpr std::time_t kOldTime = 1000000000;
// Info-ZIP rounds odd seconds up, we round down: an even second is the same for both.
constexpr std::time_t kEvenTime = kKnownTime - 1;

// Sets access and modification time to the same whole second. An ASSERT in a helper returns only
// from the helper, so after a failure the calling test is marked failed but runs on. Call it after
// the last write to the file, because writing moves the time again.
void SetMtime(const fs::path& path, std::time_t time)
{
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Whole seconds only. A file that cannot be examined gives -1, which matches none of the times
// used here, so a missing file shows up as a failed comparison.
std::time_t Mtime(const fs::path& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Returns the permission bits without the file type. A failed stat gives 0, which also looks like
// "no write bits", so a check for missing bits needs another check, such as reading the contents,
// to prove that the file exists.
mode_t Mode(const fs::path& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Packs one file the way the pack worker does.
void Pack(const fs::path& archive, const fs::path& source, const std::string& strName, int nLevel = -1)
{
    // Declared before the CPackArchive that is set up on it, so it is destroyed after it. The
    // archive is closed explicitly below because callers read the finished file as soon as this
    // returns.
    CZipFile file;
    ASSERT_TRUE(file.Open(archive.string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
    CPackArchive pack;
    pack.CreateOnFile(file);
    ASSERT_TRUE(pack.AddFile(source.string(), strName, nLevel, 7, 65536));
    pack.Close();
}

// Extracts every entry below the current folder the way the update worker does.
void ExtractAll(const fs::path& archive, CArchiveCallback* pCallback = nullptr)
{
    CPackArchive pack;
    pack.OpenForReading(archive.string());
    if (pCallback != nullptr)
    {
        pack.SetProgressCallback(pCallback, CArchiveCallback::cbAll);
    }
    for (int i = 0; i < pack.GetEntryCount(); ++i)
    {
        // The target ".\\" is the current folder, so a caller must have changed into the install
        // folder first. EXPECT lets the remaining entries run after a false result, while an
        // exception passes straight to the test.
        EXPECT_TRUE(pack.ExtractEntry(static_cast<uint16_t>(i), ".\\", true, nullptr, 65536));
    }
    pack.Close();
}

// Writes the low nWidth bytes of n, lowest byte first, as ZIP headers store numbers: 0x02014b51
// with width 4 becomes 51 4b 01 02, and 12 with width 2 becomes 0c 00. It overwrites and never
// grows the string; at() throws if a patch would run past the end.
void PutLe(std::string& bytes, std::size_t nPos, uint32_t n, int nWidth)
{
    for (int i = 0; i < nWidth; ++i)
    {
        bytes.at(nPos + static_cast<std::size_t>(i)) = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
}

// Reads from the highest byte down, the reverse of PutLe: 51 4b 01 02 builds up as 02, 0201,
// 02014b, 02014b51. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the bytes already collected.
uint32_t GetLe32(const std::string& bytes, std::size_t nPos)
{
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
    {
        n = (n << 8) | static_cast<unsigned char>(bytes.at(nPos + static_cast<std::size_t>(i)));
    }
    return n;
}

// Offsets of the one-entry archive's headers.
struct Layout
{
    // The only local header starts the file, hence the fixed 0. The other three have no value
    // until LayoutOf sets them.
    std::size_t nLocal = 0, nData, nCentral, nEnd;
};

// Works backwards from the end record, which is 22 bytes long when the archive has no comment; its
// field at +16 holds the offset of the central directory. The data follows the 30 fixed bytes of
// the local header and the name, whose length is at bytes 26 and 27: an 18-byte name gives nData =
// 48. An extra field in the local header is not counted, so use this only on archives made by
// Pack, with one entry.
Layout LayoutOf(const std::string& bytes)
{
    Layout layout;
    layout.nEnd = bytes.size() - 22;
    layout.nCentral = GetLe32(bytes, layout.nEnd + 16);
    layout.nData = 30 + (static_cast<unsigned char>(bytes[26]) | (static_cast<unsigned char>(bytes[27]) << 8));
    return layout;
}

// Answers each progress call with m_bGoOn, whatever the argument. With false the extraction must
// end with abortedAction; the amount of work done is counted in the base class.
struct RecordingCallback : CArchiveCallback
{
    bool OnProgress(int) override { return m_bGoOn; }
    bool m_bGoOn = true;
};

// Packs and extracts one file per case in fresh folders and compares what arrives on disk with the
// source.
TEST(PackExtractTest, RestoresContentsTimeAndWriteBits)
{
    struct Case
    {
        const char* szName;
        std::string strContents;
        bool bReadOnly;
    };
    // The sizes run from 0 over 4 and 5 bytes to 304800, which does not fit into one 65536-byte
    // buffer. "five.txt" has no folder in its name, so it also covers extraction directly into the
    // install folder.
    const Case cases[] = {
        {"system\\empty.dat", "", false},
        {"system\\four.txt", "abcd", false},
        {"five.txt", "abcde", false},
        {"system\\kelvorn.exe", RandomBytes(200 * 1024, 3) + std::string(100000, 'z'), false},
        {"maps\\locked.map", "read-only data, more than five bytes", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        TempDir source, install;
        WriteFile(source / "file", c.strContents);
        SetMtime(source / "file", kKnownTime);
        if (c.bReadOnly)
        {
            // Taken away last, since the contents have to be written while the file is still
            // writable.
            fs::permissions(source / "file", fs::perms::owner_read | fs::perms::group_read);
        }
        Pack(source / "file.pack", source / "file", c.szName);
        // Declared after install and therefore destroyed before it, so the folder is not removed
        // while this object still refers to it.
        ScopedCurrentDir cwd(install.Path());
        ExtractAll(source / "file.pack");

        std::string strPath = c.szName;
        std::replace(strPath.begin(), strPath.end(), '\\', '/');
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes of
        // binary data.
        EXPECT_TRUE(ReadFile(install / strPath) == c.strContents);
        // ZIP times count in steps of two seconds: the odd 1614834369 comes back as 1614834368.
        EXPECT_EQ(Mtime(install / strPath), kKnownTime - 1);
        if (c.bReadOnly)
        {
            EXPECT_EQ(Mode(install / strPath) & 0222, 0u);
        }
        else
        {
            // Only the owner's write bit is required, because the umask of the test run decides
            // about group and others.
            EXPECT_NE(Mode(install / strPath) & S_IWUSR, 0u);
        }
        // A name with a folder gives two entries, such as "system/" and "system/four.txt"; a bare
        // name gives one.
        EXPECT_EQ(TreeListing(install.Path()).size(), strPath.find('/') == std::string::npos ? 1u : 2u)
            << "only the file and its folder, no temporary file";
    }
}

// The archive says "System\\Kelvorn.exe" while the disk has "system/kelvorn.exe". On a
// case-sensitive file system the extraction has to find the existing spelling itself.
TEST(PackExtractTest, ReplacesAFileThatExistsInAnotherLetterCase)
{
    TempDir source, install;
    WriteFile(source / "kelvorn.exe", "new client");
    Pack(source / "kelvorn.exe.pack", source / "kelvorn.exe", "System\\Kelvorn.exe");
    // Longer than the new contents, so overwriting without cutting the file to its new length
    // would leave a visible tail.
    WriteFile(install / "system" / "kelvorn.exe", "old client, longer than the new one");

    ScopedCurrentDir cwd(install.Path());
    ExtractAll(source / "kelvorn.exe.pack");

    EXPECT_EQ(ReadFile(install / "system" / "kelvorn.exe"), "new client");
    // The old spelling stays, and no second "System" folder appears beside it.
    EXPECT_EQ(TreeListing(install.Path()), (std::set<std::string>{"system/", "system/kelvorn.exe"}));
}

// Runs in two steps: the first extraction turns a writable file into a read-only one, and that
// result is the obstacle for the second.
TEST(PackExtractTest, ReplacesTimeAndAttributesAndThenRefusesTheReadOnlyFile)
{
    TempDir source, install;
    WriteFile(source / "f.txt", "packed read-only");
    SetMtime(source / "f.txt", kKnownTime);
    fs::permissions(source / "f.txt", fs::perms::owner_read);
    Pack(source / "f.pack", source / "f.txt", "data\\f.txt");
    WriteFile(install / "data" / "f.txt", "writable old file");
    SetMtime(install / "data" / "f.txt", kOldTime);

    ScopedCurrentDir cwd(install.Path());
    ExtractAll(source / "f.pack");
    EXPECT_EQ(ReadFile(install / "data" / "f.txt"), "packed read-only");
    EXPECT_EQ(Mtime(install / "data" / "f.txt"), kKnownTime - 1);
    EXPECT_EQ(Mode(install / "data" / "f.txt") & 0222, 0u);

    // The same extraction again meets a read-only file, which is not overwritten (even for root).
    fs::permissions(source / "f.txt", fs::perms::owner_all);
    // The source was made read-only for the first archive, so its permissions had to be opened
    // before this write. The new text differs from the first so that the last content check can
    // tell which version is in place.
    WriteFile(source / "f.txt", "another version");
    Pack(source / "f.pack", source / "f.txt", "data\\f.txt");
    CPackArchive pack;
    pack.OpenForReading((source / "f.pack").string());
    try
    {
        pack.ExtractEntry(0, ".\\", true, nullptr, 65536);
        FAIL() << "a read-only destination was replaced";
    }
    catch (const CFileException& e)
    {
        // The refusal must come from looking at the file's own write bits. Replacing a file by
        // renaming another over it needs write access only to the folder, so the system would not
        // object.
        EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    }
    EXPECT_EQ(ReadFile(install / "data" / "f.txt"), "packed read-only");
    EXPECT_EQ(TreeListing(install.Path()), (std::set<std::string>{"data/", "data/f.txt"}));
}

// The execute bits travel in the archive: a new file gets them where it may be read, a file replaced keeps its
// own bits and gains them, and an archive without them takes none away (no archive of the plain format has any).
TEST(PackExtractTest, ExecuteBitsFollowTheEntry)
{
    struct Case
    {
        const char* szLabel;
        bool bExecutable;               // the packed file
        std::optional<mode_t> replaced; // the install's file before, if any
        mode_t expected;                // with umask 022
    };
    // Execute is added only where the file is readable: 0640 gains it for owner and group and
    // becomes 0750, with nothing for others. 0750 replaced by a plain entry stays 0750. New files
    // start from the umask, giving 0755 or 0644.
    const Case cases[] = {
        {"new executable", true, std::nullopt, 0755},          {"new plain file", false, std::nullopt, 0644},
        {"replaces a plain file", true, 0640, 0750},           {"replaces an executable", false, 0750, 0750},
        {"replaces an executable with one", true, 0700, 0700},
    };
    // The umask belongs to the whole process, so it is fixed here for the expected modes and put
    // back after the loop. Keep to EXPECT inside the loop: a failing ASSERT would return before
    // the restore.
    const mode_t previous = ::umask(022);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szLabel);
        TempDir source, install;
        WriteFile(source / "tool", "#!/bin/sh\necho varnholt\n");
        fs::permissions(source / "tool", c.bExecutable ? fs::perms(0755) : fs::perms(0644));
        Pack(source / "tool.pack", source / "tool", "bin\\tool");
        if (c.replaced)
        {
            WriteFile(install / "bin" / "tool", "older");
            // Set explicitly because the umask would otherwise shape the mode of the file just
            // written.
            fs::permissions(install / "bin" / "tool", fs::perms(*c.replaced));
        }
        ScopedCurrentDir cwd(install.Path());
        ExtractAll(source / "tool.pack");
        EXPECT_EQ(ReadFile(install / "bin" / "tool"), "#!/bin/sh\necho varnholt\n");
        EXPECT_EQ(Mode(install / "bin" / "tool"), c.expected);
    }
    ::umask(previous);
}

// The destination file itself stays writable here; only its folder refuses new or renamed entries.
TEST(PackExtractTest, FolderThatCannotBeWrittenRaisesFileException)
{
    if (::geteuid() == 0)
    {
        GTEST_SKIP() << "root writes into any folder; the read-only file case covers the attribute check";
    }
    TempDir source, install;
    WriteFile(source / "f.txt", "contents");
    Pack(source / "f.pack", source / "f.txt", "locked\\f.txt");
    WriteFile(install / "locked" / "f.txt", "old");
    // Read and execute are kept so that the file can still be found and its contents checked
    // afterwards.
    fs::permissions(install / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    ScopedCurrentDir cwd(install.Path());
    CPackArchive pack;
    pack.OpenForReading((source / "f.pack").string());
    EXPECT_THROW(pack.ExtractEntry(0, ".\\", true, nullptr, 65536), CFileException);
    EXPECT_EQ(ReadFile(install / "locked" / "f.txt"), "old");
}

// Adds nothing to the fixture; the parameter is the entry name stored in the archive.
class ZipSlipTest : public ::testing::TestWithParam<const char*>
{
};

// The install folder lies two levels below the sandbox, so "../x" or "a/../../x" would end up at
// root/x, still inside the listing compared before and after.
TEST_P(ZipSlipTest, NameLeavingTheFolderIsRefusedAndNothingIsCreated)
{
    TempDir sandbox;
    fs::create_directories(sandbox / "root" / "install");
    WriteFile(sandbox / "src.txt", "payload");
    // An absolute name would land in the file system's root; make it one nobody else uses.
    std::string strName = GetParam();
    const std::string strUnique = "varnholt-slip-" + std::to_string(::getpid());
    // Matches "/abs" and "\\abs". The process number makes the resulting path in the file system's
    // root unique to this run.
    if (strName.ends_with("abs"))
    {
        strName += strUnique;
    }
    Pack(sandbox / "evil.pack", sandbox / "src.txt", strName);
    // Taken after packing, so the archive itself is part of both listings.
    const auto before = TreeListing(sandbox.Path());

    ScopedCurrentDir cwd(sandbox / "root" / "install");
    CPackArchive pack;
    pack.OpenForReading((sandbox / "evil.pack").string());
    // A bad name does not keep the archive from opening; the refusal is expected from
    // ExtractEntry.
    ASSERT_EQ(pack.GetEntryCount(), 1);
    try
    {
        pack.ExtractEntry(0, ".\\", true, nullptr, 65536);
        ADD_FAILURE() << "extracted " << strName;
    }
    catch (const CZipException& e)
    {
        EXPECT_EQ(e.m_iCause, CZipException::badName);
    }
    EXPECT_EQ(TreeListing(sandbox.Path()), before);
    EXPECT_FALSE(fs::exists("/abs" + strUnique));
    // Cleans up in case the extraction did go through. The error_code form does not throw when
    // there is nothing to remove, which is the normal case.
    std::error_code ec;
    fs::remove("/abs" + strUnique, ec);
}

// Covers both separators, absolute paths, drive letters with and without a backslash, and ".." at
// the start, in the middle and at the end. "sub/.." would lead back to the install folder itself
// and is refused all the same.
INSTANTIATE_TEST_SUITE_P(Names, ZipSlipTest,
                         ::testing::Values("../x", "..\\x", "/abs", "\\abs", "C:\\x", "C:x", "a/../../x",
                                           "a\\..\\..\\x", "sub/..", "..", "... /x"));

// Runs several extractions of the same entry on one open archive, two that succeed and two that
// must throw.
TEST(PackExtractTest, NewNameAndFolderOptions)
{
    TempDir source, install;
    WriteFile(source / "f.txt", "contents");
    Pack(source / "f.pack", source / "f.txt", "deep\\er\\f.txt");
    ScopedCurrentDir cwd(install.Path());
    CPackArchive pack;
    pack.OpenForReading((source / "f.pack").string());
    // With false the stored folders are dropped, so "deep\\er\\f.txt" becomes out/f.txt. The two
    // separators at the end of the target must not matter.
    EXPECT_TRUE(pack.ExtractEntry(0, "out\\\\", false, nullptr, 65536));
    // The new name replaces the whole stored path, so no "deep" folder appears. A buffer of 3
    // bytes forces the 8 bytes of "contents" through in several pieces.
    EXPECT_TRUE(pack.ExtractEntry(0, "out2/", true, "renamed\\g.txt", 3));
    // A name given by the caller is held to the same rule as a stored one.
    EXPECT_THROW(pack.ExtractEntry(0, ".\\", true, "..\\g.txt", 65536), CZipException);
    // Entries count from 0, so index 1 is just past the end of this one-entry archive.
    EXPECT_THROW(pack.ExtractEntry(1, ".\\", true, nullptr, 65536), CZipException);
    pack.Close();
    // The complete listing also shows that the two refused calls created nothing.
    EXPECT_EQ(TreeListing(install.Path()),
              (std::set<std::string>{"out/", "out/f.txt", "out2/", "out2/renamed/", "out2/renamed/g.txt"}));
    EXPECT_EQ(ReadFile(install / "out2" / "renamed" / "g.txt"), "contents");
}

TEST(PackExtractTest, OpeningWhatIsNoArchive)
{
    TempDir dir;
    CPackArchive pack;
    try
    {
        pack.OpenForReading((dir / "missing.pack").string());
        FAIL() << "opened a missing file";
    }
    catch (const CFileException& e)
    {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    }
    // A folder exists but cannot be read as a file, which counts as a file error and not as a
    // damaged archive.
    EXPECT_THROW(pack.OpenForReading(dir.Path().string()), CFileException);
    EXPECT_EQ(pack.GetEntryCount(), 0);

    WriteFile(dir / "real.txt", RandomBytes(10000, 9));
    Pack(dir / "good.pack", dir / "real.txt", "real.txt");
    const std::string good = ReadFile(dir / "good.pack");
    struct Case
    {
        const char* szLabel;
        std::string strBytes;
    };
    // The patches count from the file's end, where the 22-byte end record sits: size - 6 is its
    // field +16, the directory offset. Pointing one byte too far means no central header begins
    // there.
    std::string wrongOffset = good;
    PutLe(wrongOffset, good.size() - 6, GetLe32(good, good.size() - 6) + 1, 4);
    std::string wrongCount = good;
    // Both entry counts in the end record, at +10 and +8, are raised to 2. They still agree with
    // each other, so only comparing them with the single header in the directory reveals the
    // error.
    PutLe(wrongCount, good.size() - 12, 2, 2);
    PutLe(wrongCount, good.size() - 14, 2, 2);
    std::string wrongSignature = good;
    // A central header starts with 0x02014b50; this changes its lowest byte only.
    PutLe(wrongSignature, GetLe32(good, good.size() - 6), 0x02014b51, 4);
    // The text is longer than 22 bytes, so it is not refused merely for being too short. "cut by
    // 1" leaves 21 bytes of the end record. The 40-byte piece covers the local header, 30 bytes
    // and the 8 of "real.txt", with next to no data and no directory.
    const Case cases[] = {
        {"zero bytes", ""},
        {"text", "this is not a ZIP archive at all, only some text that is long enough\n"},
        {"cut by 1", good.substr(0, good.size() - 1)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"only the local header", good.substr(0, 40)},
        {"directory offset off by one", wrongOffset},
        {"entry count too high", wrongCount},
        {"central header signature", wrongSignature},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szLabel);
        WriteFile(dir / "bad.pack", c.strBytes);
        CPackArchive bad;
        try
        {
            bad.OpenForReading((dir / "bad.pack").string());
            ADD_FAILURE() << "opened";
        }
        catch (const CZipException& e)
        {
            EXPECT_EQ(e.m_iCause, CZipException::badZipFile);
        }
        // A failed open must not leave a partly read directory behind.
        EXPECT_EQ(bad.GetEntryCount(), 0);
    }
}

// Damage found only when the data is read: the file in place stays as it was, and nothing is left behind.
TEST(PackExtractTest, DamagedEntryLeavesTheDestinationAsItWas)
{
    TempDir source;
    // At 150000 bytes the stored entry spans several 65536-byte buffers, so the flipped byte at
    // 70000 lies behind a first buffer that was read without error.
    const std::string strStoredData = RandomBytes(150000, 4);
    // Random bytes hardly shrink, so offset 20000 of the compressed data falls in their part and
    // not in the short code for the long run of 'a'.
    const std::string strDeflatedData = RandomBytes(50000, 5) + std::string(150000, 'a');
    WriteFile(source / "stored.bin", strStoredData);
    WriteFile(source / "deflated.bin", strDeflatedData);
    Pack(source / "stored.pack", source / "stored.bin", "system\\kelvorn.exe", 0);
    Pack(source / "deflated.pack", source / "deflated.bin", "system\\kelvorn.exe");

    using Patch = void (*)(std::string&);
    struct Case
    {
        const char* szLabel;
        const char* szArchive;
        Patch patch;
        CZipException::Cause cause;
    };
    // A field in the central header sits 2 bytes further on than in the local one: flags 6 and 8,
    // method 8 and 10, CRC 14 and 16, full size 22 and 24. Most cases patch both so that the
    // headers agree and the check under test is reached. "local header disagrees" changes only one
    // of them on purpose.
    const Case cases[] = {
        {"stored data byte", "stored.pack", [](std::string& b) { b[LayoutOf(b).nData + 70000] ^= 0x01; },
         CZipException::badCrc},
        {"deflated data byte", "deflated.pack", [](std::string& b) { b[LayoutOf(b).nData + 20000] ^= 0x10; },
         CZipException::badCrc},
        {"crc in both headers", "deflated.pack",
         [](std::string& b)
         {
             // The data stays intact and only the declared CRC is wrong, so the mismatch can show
             // only once the whole entry has been unpacked.
             const Layout l = LayoutOf(b);
             PutLe(b, 14, GetLe32(b, 14) ^ 1, 4);
             PutLe(b, l.nCentral + 16, GetLe32(b, l.nCentral + 16) ^ 1, 4);
         },
         CZipException::badCrc},
        {"method 12", "deflated.pack",
         [](std::string& b)
         {
             PutLe(b, 8, 12, 2);
             PutLe(b, LayoutOf(b).nCentral + 10, 12, 2);
         },
         CZipException::unsupportedMethod},
        {"encrypted flag", "stored.pack",
         [](std::string& b)
         {
             // Bit 0 of the flags marks an entry as encrypted.
             PutLe(b, 6, 1, 2);
             PutLe(b, LayoutOf(b).nCentral + 8, 1, 2);
         },
         CZipException::encrypted},
        {"local header disagrees", "deflated.pack", [](std::string& b) { PutLe(b, 8, 0, 2); },
         CZipException::badZipFile},
        {"declared size too large", "deflated.pack",
         [](std::string& b)
         {
             // The stream still ends after 200000 bytes while the headers now promise 200010. The
             // stream must be found too short, hence badZipFile.
             const Layout l = LayoutOf(b);
             PutLe(b, 22, GetLe32(b, 22) + 10, 4);
             PutLe(b, l.nCentral + 24, GetLe32(b, l.nCentral + 24) + 10, 4);
         },
         CZipException::badZipFile},
        {"deflate stream cut", "deflated.pack",
         [](std::string& b)
         {
             // Move the directory forward over the last 100 bytes of data, keeping the sizes it declares.
             const Layout l = LayoutOf(b);
             // Keeps the directory and end record, drops the last 100 bytes of data and joins the
             // two again. The new size of b is where the directory now starts, so it has to be
             // read before the tail is appended. With the offset corrected the archive still
             // opens, but the declared compressed size reaches 100 bytes past the start of the
             // directory.
             std::string strTail = b.substr(l.nCentral);
             b.resize(l.nCentral - 100);
             const uint32_t dwNewCentral = static_cast<uint32_t>(b.size());
             b += strTail;
             PutLe(b, b.size() - 6, dwNewCentral, 4);
         },
         CZipException::badZipFile},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szLabel);
        std::string bytes = ReadFile(source / c.szArchive);
        c.patch(bytes);
        WriteFile(source / "damaged.pack", bytes);

        // Without an existing file, even the "system" folder must not remain after the failure.
        for (bool bExisting : {true, false})
        {
            TempDir install;
            if (bExisting)
            {
                WriteFile(install / "system" / "kelvorn.exe", "the client as it was");
                SetMtime(install / "system" / "kelvorn.exe", kOldTime);
            }
            const auto before = TreeListing(install.Path());
            ScopedCurrentDir cwd(install.Path());
            CPackArchive pack;
            // Stands outside the try block: each of these archives has to open without error, and
            // the damage has to be reported by ExtractEntry.
            pack.OpenForReading((source / "damaged.pack").string());
            try
            {
                pack.ExtractEntry(0, ".\\", true, nullptr, 65536);
                ADD_FAILURE() << "extracted";
            }
            catch (const CZipException& e)
            {
                if (std::string(c.szLabel) == "deflated data byte")
                {
                    // A flipped bit may also break the deflate stream itself.
                    EXPECT_TRUE(e.m_iCause == CZipException::badCrc || e.m_iCause == CZipException::badZipFile);
                }
                else
                {
                    EXPECT_EQ(e.m_iCause, c.cause) << e.what();
                }
            }
            EXPECT_EQ(TreeListing(install.Path()), before) << "no temporary file, no new folder";
            if (bExisting)
            {
                EXPECT_EQ(ReadFile(install / "system" / "kelvorn.exe"), "the client as it was");
                // An unchanged time shows that the file was not rewritten with the same contents
                // either.
                EXPECT_EQ(Mtime(install / "system" / "kelvorn.exe"), kOldTime);
            }
        }
    }
}

TEST(PackExtractTest, AbortAndWriteFailureLeaveTheDestinationAsItWas)
{
    TempDir source, install;
    // 1 MiB is 16 buffers of 65536 bytes, so both the abort and the size limit strike in the
    // middle of the entry.
    WriteFile(source / "big.bin", RandomBytes(1 << 20, 6));
    Pack(source / "big.pack", source / "big.bin", "big.bin");
    WriteFile(install / "big.bin", "old");
    ScopedCurrentDir cwd(install.Path());

    RecordingCallback stop;
    stop.m_bGoOn = false;
    CPackArchive pack;
    pack.OpenForReading((source / "big.pack").string());
    pack.SetProgressCallback(&stop, CArchiveCallback::cbAll);
    try
    {
        pack.ExtractEntry(0, ".\\", true, nullptr, 65536);
        ADD_FAILURE() << "not aborted";
    }
    catch (const CZipException& e)
    {
        EXPECT_EQ(e.m_iCause, CZipException::abortedAction);
    }
    // One buffer of work is counted, so the false answer took effect at once and no second buffer
    // was processed.
    EXPECT_EQ(stop.m_nWorkDone, 65536u) << "stopped at the first chunk";
    EXPECT_EQ(TreeListing(install.Path()), std::set<std::string>{"big.bin"});
    EXPECT_EQ(ReadFile(install / "big.bin"), "old");

    // Writing beyond the file size limit fails like a full disk.
    bool bThrew = false;
    {
        // Room for 4 of the 16 buffers, so writing starts normally and fails on the way. The
        // enclosing block ends the limit before the checks that follow it.
        ScopedFileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.IsSet());
        try
        {
            CPackArchive again;
            again.OpenForReading((source / "big.pack").string());
            again.ExtractEntry(0, ".\\", true, nullptr, 65536);
        }
        catch (const CFileException& e)
        {
            bThrew = true;
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
        }
    }
    // Set only in the handler, so an extraction that finished despite the limit is caught here.
    EXPECT_TRUE(bThrew);
    EXPECT_EQ(TreeListing(install.Path()), std::set<std::string>{"big.bin"});
    EXPECT_EQ(ReadFile(install / "big.bin"), "old");
}

// Closing an archive without entries must still write an end record, since a file of zero bytes is
// refused on opening. The loop in ExtractAll then runs zero times.
TEST(PackExtractTest, ArchiveWithoutEntriesExtractsNothing)
{
    TempDir dir;
    {
        CZipFile file;
        ASSERT_TRUE(file.Open((dir / "empty.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        pack.Close();
    }
    TempDir install;
    ScopedCurrentDir cwd(install.Path());
    ExtractAll(dir / "empty.pack");
    EXPECT_TRUE(fs::is_empty(install.Path()));
}

// Archives written by Info-ZIP: several entries, folders with directory entries, stored, deflated and
// streamed (data descriptors) variants.
TEST(PackExtractTest, ExtractsArchivesWrittenByInfoZip)
{
    TempDir tree;
    const fs::path content = tree / "content";
    WriteFile(content / "readme.txt", std::string(100000, 'r') + "end");
    WriteFile(content / "bin" / "data.bin", RandomBytes(300000, 8));
    WriteFile(content / "sub" / "deeper" / "tiny.txt", "abc");
    WriteFile(content / "zero.txt", "");
    WriteFile(content / "bin" / "tool.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(content / "bin" / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directories(content / "empty");
    // Comes after all files are written. Folders are left out because their times are not
    // compared.
    for (const auto& entry : fs::recursive_directory_iterator(content))
    {
        if (entry.is_regular_file())
        {
            SetMtime(entry.path(), kEvenTime);
        }
    }

    // Running zip inside the folder makes the stored names relative to it. The archive goes one
    // level up, so it neither packs itself nor appears in the listing of the content.
    const std::string strIn = "cd " + content.string() + " && ";
    const struct
    {
        const char* szLabel;
        std::string strCommand;
    } variants[] = {
        {"deflated", strIn + "zip -q -r -6 ../a.zip ."},
        {"stored", strIn + "zip -q -r -0 ../a.zip ."},
        {"streamed", strIn + "zip -q -r - . | cat > ../a.zip"},
    };
    for (const auto& v : variants)
    {
        SCOPED_TRACE(v.szLabel);
        // zip adds to an archive that already exists, so the previous variant has to go first.
        fs::remove(tree / "a.zip");
        std::string strOutput;
        ASSERT_EQ(RunTool(v.strCommand, &strOutput), 0) << strOutput;

        TempDir install;
        ScopedCurrentDir cwd(install.Path());
        CPackArchive pack;
        pack.OpenForReading((tree / "a.zip").string());
        // The folders are bin, sub, sub/deeper and empty. Each has an entry of its own, and
        // extracting it must return true as well.
        EXPECT_EQ(pack.GetEntryCount(), 9); // 5 files, 4 folders
        for (int i = 0; i < pack.GetEntryCount(); ++i)
        {
            EXPECT_TRUE(pack.ExtractEntry(static_cast<uint16_t>(i), ".\\", true, nullptr, 65536))
                << pack.GetEntryName(static_cast<uint16_t>(i));
        }
        pack.Close();

        // Also proves that the folder "empty" was created, which no file entry would cause.
        EXPECT_EQ(TreeListing(install.Path()), TreeListing(content));
        for (const auto& entry : fs::recursive_directory_iterator(content))
        {
            if (entry.is_regular_file())
            {
                const fs::path extracted = install / fs::relative(entry.path(), content);
                EXPECT_TRUE(ReadFile(extracted) == ReadFile(entry.path())) << extracted;
                EXPECT_EQ(Mtime(extracted), kEvenTime) << extracted;
            }
        }
        // One file with the execute bit and one without, so neither granting it to all nor
        // dropping it would pass.
        EXPECT_NE(Mode(install / "bin" / "tool.sh") & S_IXUSR, 0u);
        EXPECT_EQ(Mode(install / "readme.txt") & S_IXUSR, 0u);
    }
}

// Info-ZIP reads back what we write, several entries included.
TEST(PackExtractTest, InfoZipExtractsOurArchives)
{
    TempDir dir;
    WriteFile(dir / "a.txt", std::string(70000, 'q') + RandomBytes(1000, 2));
    WriteFile(dir / "b.bin", "1234");
    {
        // The block ends both objects, and with them the writing, before unzip opens the file.
        CZipFile file;
        ASSERT_TRUE(file.Open((dir / "two.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        ASSERT_TRUE(pack.AddFile((dir / "a.txt").string(), "system\\a.txt"));
        ASSERT_TRUE(pack.AddFile((dir / "b.bin").string(), "b.bin"));
        pack.Close();
    }
    std::string strOutput;
    // With -o unzip overwrites without asking, so it cannot wait for an answer. It returns 1 for
    // mere warnings, so requiring 0 rules those out too.
    ASSERT_EQ(RunTool("unzip -q -o " + (dir / "two.pack").string() + " -d " + (dir / "out").string(), &strOutput), 0)
        << strOutput;
    // Packed as "system\\a.txt", the entry must come out as a file in a folder and not as one file
    // with a backslash in its name.
    EXPECT_EQ(ReadFile(dir / "out" / "system" / "a.txt"), ReadFile(dir / "a.txt"));
    EXPECT_EQ(ReadFile(dir / "out" / "b.bin"), "1234");
}

} // namespace
