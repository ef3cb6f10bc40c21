#include "update/files/native_fs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// "Grüße" and "Ωmega" in UTF-8, as a manifest spells them.
constexpr const char* kUmlautName = "Gr\xC3\xBC\xC3\x9F"
                                    "e.txt";
constexpr const char* kGreekFolder = "\xCE\xA9mega";

// A manifest's UTF-8 name makes a file of that very name, and the listing gives the same UTF-8 back.
TEST(NativeFsTest, Utf8NamesRoundTripThroughTheFileSystem)
{
    TempDir root;
    const fs::path folder = root.Path() / NativePath(kGreekFolder);
    ASSERT_TRUE(MakeFolder(folder)) << errno;
    CNativeFile file;
    ASSERT_TRUE(file.Open(folder / NativePath(kUmlautName), kOpenWrite | kOpenCreate | kOpenExclusive)) << errno;
    ASSERT_TRUE(file.WriteAll("abc", 3));
    ASSERT_TRUE(file.Close());

    EXPECT_EQ(Utf8FileName(folder), kGreekFolder);
    EXPECT_EQ(Utf8Path(NativePath(std::string(kGreekFolder) + "/" + kUmlautName)),
              std::string(kGreekFolder) + "/" + kUmlautName);
    std::vector<CFolderRecord> records;
    ASSERT_TRUE(ListFolder(root.Path(), records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strName, kGreekFolder);
    EXPECT_EQ(records[0].eType, EFileType::Folder);
    records.clear();
    ASSERT_TRUE(ListFolder(folder, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strName, kUmlautName);
    EXPECT_EQ(records[0].eType, EFileType::Regular);
    // The standard library's own wide spelling agrees: the name is the same characters, not the same bytes.
    EXPECT_TRUE(fs::path(folder / NativePath(kUmlautName)).filename().u8string() ==
                std::u8string(reinterpret_cast<const char8_t*>(kUmlautName)));
}

// Reads and writes at offsets, size, truncation, times and the read-only bit of one open file.
TEST(NativeFsTest, OpenFileReadsWritesAndDescribesItself)
{
    TempDir root;
    const fs::path path = root / "data.bin";
    CNativeFile file;
    ASSERT_TRUE(file.Open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive)) << errno;
    ASSERT_TRUE(file.WriteAll("0123456789", 10));
    ASSERT_TRUE(file.WriteAllAt("AB", 2, 4));
    char buffer[16] = {};
    EXPECT_EQ(file.ReadAt(buffer, sizeof(buffer), 0), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123AB6789");
    EXPECT_EQ(file.ReadAt(buffer, 4, 8), 2) << "short only at the end";
    EXPECT_EQ(file.ReadAt(buffer, 4, 20), 0);
    ASSERT_TRUE(file.Truncate(6));
    uint64_t nSize = 0;
    ASSERT_TRUE(file.Size(nSize));
    EXPECT_EQ(nSize, 6u);
    ASSERT_TRUE(file.SetTimes(1500000000, 1600000000));
    ASSERT_TRUE(file.Flush());
    CFileInfo info;
    ASSERT_TRUE(file.Stat(info));
    EXPECT_EQ(info.eType, EFileType::Regular);
    EXPECT_EQ(info.nSize, 6u);
    EXPECT_EQ(info.nModifiedNs, int64_t{1600000000} * 1000000000);
    EXPECT_FALSE(info.bReadOnly);
    ASSERT_TRUE(file.SetPermissions(0444));
    ASSERT_TRUE(file.Close());

    ASSERT_TRUE(StatPath(path, info));
    EXPECT_TRUE(info.bReadOnly);
    EXPECT_EQ(info.nPermissions & 0200, 0u);
    CNativeFile again;
    EXPECT_FALSE(again.Open(path, kOpenWrite | kOpenCreate | kOpenExclusive));
    EXPECT_EQ(errno, EEXIST);
    ASSERT_TRUE(again.Open(path, kOpenRead));
    char piece[6] = {};
    EXPECT_EQ(again.ReadSome(piece, sizeof(piece)), 6);
    EXPECT_EQ(std::string(piece, 6), "0123AB");
    EXPECT_EQ(again.ReadSome(piece, sizeof(piece)), 0);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// The file id tells one file from another whatever path leads to it.
TEST(NativeFsTest, FileIdIsTheSameForEveryNameOfOneFile)
{
    TempDir root;
    WriteFile(root / "a", "one");
    WriteFile(root / "b", "two");
    fs::create_hard_link(root / "a", root / "a2");
    CFileInfo a, a2, b;
    ASSERT_TRUE(StatPath(root / "a", a));
    ASSERT_TRUE(StatPath(root / "a2", a2));
    ASSERT_TRUE(StatPath(root / "b", b));
    EXPECT_TRUE(a.SameFileAs(a2));
    EXPECT_FALSE(a.SameFileAs(b));
    EXPECT_EQ(a2.nLinks, 2u);
    EXPECT_EQ(b.nLinks, 1u);
    EXPECT_FALSE(StatPath(root / "missing", a));
    EXPECT_EQ(errno, ENOENT);
}

// Replacing puts the new content under the old name; removing and folder operations do what they say.
TEST(NativeFsTest, ReplaceRemoveAndFolders)
{
    TempDir root;
    WriteFile(root / "target", "old");
    WriteFile(root / "new", "new");
    ASSERT_TRUE(MoveFileOver(root / "new", root / "target")) << errno;
    EXPECT_EQ(ReadFile(root / "target"), "new");
    EXPECT_FALSE(fs::exists(root / "new"));
    ASSERT_TRUE(MakeFolder(root / "sub"));
    EXPECT_FALSE(MakeFolder(root / "sub"));
    EXPECT_EQ(errno, EEXIST);
    CFileInfo info;
    ASSERT_TRUE(StatPath(root / "sub", info));
    EXPECT_EQ(info.eType, EFileType::Folder);
    EXPECT_TRUE(RemoveFolder(root / "sub"));
    EXPECT_TRUE(RemoveFile(root / "target"));
    EXPECT_FALSE(RemoveFile(root / "target"));
    EXPECT_EQ(errno, ENOENT);
    // A read-only file is removed as any other, as POSIX removes a name whatever the file's permission bits.
    CNativeFile readOnly;
    ASSERT_TRUE(readOnly.Open(root / "read-only", kOpenWrite | kOpenCreate | kOpenExclusive, 0444));
    ASSERT_TRUE(readOnly.Close());
    CFileInfo readOnlyInfo;
    ASSERT_TRUE(StatPath(root / "read-only", readOnlyInfo));
    EXPECT_TRUE(readOnlyInfo.bReadOnly);
    EXPECT_TRUE(RemoveFile(root / "read-only")) << errno;
    EXPECT_FALSE(fs::exists(root / "read-only"));
    EXPECT_TRUE(FlushFolder(root.Path()));
    EXPECT_TRUE(FlushVolumes({root.Path()}));
    uint64_t nFree = 0;
    EXPECT_TRUE(FreeDiskSpace(root.Path(), nFree));
    EXPECT_GT(nFree, 0u);
    std::vector<CFolderRecord> records;
    EXPECT_FALSE(ListFolder(root / "missing", records));
    EXPECT_EQ(errno, ENOENT);
}

// What the layers above ask of paths without calling the system themselves: a regular file's size, folders made
// with the folders above them, whether a folder is empty, a path's canonical form, whether a file may be run.
TEST(NativeFsTest, SizesFoldersAndCanonicalPaths)
{
    TempDir root;
    WriteFile(root / "five.bin", "12345");
    EXPECT_EQ(RegularFileSize(root / "five.bin"), std::optional<uint64_t>(5));
    EXPECT_EQ(RegularFileSize(root.Path()), std::nullopt);
    EXPECT_EQ(RegularFileSize(root / "missing"), std::nullopt);

    ASSERT_TRUE(MakeFolders(root / "a" / "b" / "c")) << errno;
    CFileInfo info;
    ASSERT_TRUE(StatPath(root / "a" / "b" / "c", info));
    EXPECT_EQ(info.eType, EFileType::Folder);
    EXPECT_TRUE(MakeFolders(root / "a" / "b" / "c")) << "a folder already there";
    EXPECT_TRUE(MakeFolders(root / "a" / "b" / "d")) << errno;
    EXPECT_FALSE(MakeFolders(root / "five.bin"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(MakeFolders(root / "five.bin" / "sub"));
    EXPECT_EQ(RegularFileSize(root / "five.bin"), std::optional<uint64_t>(5));

    EXPECT_TRUE(IsEmptyFolder(root / "a" / "b" / "c"));
    EXPECT_FALSE(IsEmptyFolder(root / "a" / "b"));
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_FALSE(IsEmptyFolder(root / "missing"));
    EXPECT_EQ(errno, ENOENT);

    fs::path canonical;
    fs::path direct;
    ASSERT_TRUE(CanonicalPath(root / "a" / "b" / ".." / "b" / "." / "c", canonical)) << errno;
    ASSERT_TRUE(CanonicalPath(root / "a" / "b" / "c", direct)) << errno;
    EXPECT_EQ(canonical, direct);
    EXPECT_TRUE(canonical.is_absolute());
    fs::path self;
    ASSERT_TRUE(CanonicalPath(root.Path(), self));
    EXPECT_EQ(canonical, self / "a" / "b" / "c");
    EXPECT_FALSE(CanonicalPath(root / "missing", canonical));
    EXPECT_EQ(errno, ENOENT);
#ifndef _WIN32
    // Every link on the way is followed (the Windows build's links: tests/wine, where wine shows Linux links as
    // reparse points).
    fs::create_directory_symlink(root / "a" / "b", root / "link");
    ASSERT_TRUE(CanonicalPath(root / "link" / "c", canonical)) << errno;
    EXPECT_EQ(canonical, direct);

    ASSERT_EQ(::chmod((root / "five.bin").c_str(), 0644), 0);
    EXPECT_FALSE(MayRun(root / "five.bin"));
    ASSERT_EQ(::chmod((root / "five.bin").c_str(), 0755), 0);
    EXPECT_TRUE(MayRun(root / "five.bin"));
#else
    EXPECT_TRUE(MayRun(root / "five.bin"));
#endif
    EXPECT_FALSE(MayRun(root / "a"));
    EXPECT_FALSE(MayRun(root / "missing"));
}

// The canonical form of a path given plainly, with "." and "..", relative to the current folder, empty (the
// current folder) and beyond MAX_PATH on Windows: one absolute path, the same for each way of naming a place, in
// its plain form (no "\\?\" on Windows, as the folder it is compared with); a missing place has none.
TEST(NativeFsTest, CanonicalPathTable)
{
    TempDir temp;
    fs::path root;
    ASSERT_TRUE(CanonicalPath(temp.Path(), root)) << errno;
    const std::string strLong(120, 'l');
    ASSERT_TRUE(MakeFolders(temp / "a" / "b")) << errno;
    ASSERT_TRUE(MakeFolders(temp / strLong / strLong / "c")) << errno;
    WriteFile(temp / "a" / "b" / "f.txt", "f");
    const ScopedCurrentDir inA(temp / "a");
    struct Case
    {
        fs::path path;
        fs::path expected; // empty: none
    };
    const std::vector<Case> cases = {
        {temp / "a" / "b", root / "a" / "b"},
        {temp / "a" / "b" / "f.txt", root / "a" / "b" / "f.txt"},
        {temp / "a" / "." / "b" / ".." / "b" / "f.txt", root / "a" / "b" / "f.txt"},
        {temp / "a" / "b" / ".." / "..", root},
        {fs::path("b") / "f.txt", root / "a" / "b" / "f.txt"},
        {fs::path("..") / "a" / "b", root / "a" / "b"},
        {fs::path("."), root / "a"},
        {fs::path(), root / "a"},
        {temp / strLong / strLong / ".." / strLong / "c", root / strLong / strLong / "c"},
        {temp / "a" / "missing.txt", {}},
        {temp / "missing" / "b", {}},
        {fs::path("missing"), {}},
    };
    for (const Case& c : cases)
    {
        fs::path canonical = "unchanged";
        errno = 0;
        const bool bFound = CanonicalPath(c.path, canonical);
        if (c.expected.empty())
        {
            EXPECT_FALSE(bFound) << c.path << " -> " << canonical;
            EXPECT_EQ(errno, ENOENT) << c.path;
            EXPECT_EQ(canonical, fs::path("unchanged")) << c.path;
            continue;
        }
        ASSERT_TRUE(bFound) << c.path << " errno " << errno;
        EXPECT_EQ(canonical, c.expected) << c.path;
        EXPECT_TRUE(canonical.is_absolute()) << canonical;
        EXPECT_FALSE(canonical.native().starts_with(fs::path(R"(\\?\)").native())) << canonical;
        CFileInfo info;
        EXPECT_TRUE(StatPath(canonical, info)) << canonical << " errno " << errno;
    }
}

// One holder of a folder's lock at a time, in this process as in another.
TEST(NativeFsTest, FolderLockHasOneHolder)
{
    TempDir root;
    CNativeFile first;
    ASSERT_TRUE(LockFolder(root.Path(), first)) << errno;
    CNativeFile second;
    EXPECT_FALSE(LockFolder(root.Path(), second));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(second.IsOpen());
    first.Reset();
    EXPECT_TRUE(LockFolder(root.Path(), second)) << errno;
}

// The program's own path names this test program.
TEST(NativeFsTest, OwnProgramPathIsThisProgram)
{
    const fs::path self = OwnProgramPath();
    EXPECT_EQ(Utf8Path(self.stem()), "varnholt_tests");
    CFileInfo byPath, own;
    ASSERT_TRUE(StatPath(self, byPath));
    ASSERT_TRUE(OwnProgramInfo(own));
    EXPECT_TRUE(own.SameFileAs(byPath));
}

struct NoFollowCase
{
    const char* pszName;
    enum class EName
    {
        SymbolicLink,
        DanglingLink,
        HardLink,
        OwnFile, // a file of one name: the flag changes nothing
    } eName;
    unsigned nFlags;
    int nErrno; // what the open fails with; 0: it opens
};

class NoFollowTest : public ::testing::TestWithParam<NoFollowCase>
{
};

// kOpenNoFollow refuses a link in the file's place whatever the open asks, and a second name of a file opened to
// write it; the file outside the folder the link leads to is never touched.
TEST_P(NoFollowTest, RefusesALinkInTheFilesPlace)
{
    using EName = NoFollowCase::EName;
    const NoFollowCase& c = GetParam();
    TempDir root;
    const fs::path outside = root / "outside.txt";
    const fs::path name = root / "folder/own.pack";
    ASSERT_TRUE(MakeFolder(root / "folder"));
    {
        CNativeFile file;
        ASSERT_TRUE(file.Open(outside, kOpenWrite | kOpenCreate | kOpenExclusive));
        ASSERT_TRUE(file.WriteAll("outside\n", 8));
    }
    std::error_code ec;
    switch (c.eName)
    {
    case EName::SymbolicLink:
        fs::create_symlink(outside, name, ec);
        break;
    case EName::DanglingLink:
        fs::create_symlink(root / "nothing", name, ec);
        break;
    case EName::HardLink:
        fs::create_hard_link(outside, name, ec);
        break;
    case EName::OwnFile:
        fs::copy_file(outside, name, ec);
        break;
    }
    CFileInfo made;
    if (ec || !StatPath(name, made, false))
    {
        GTEST_SKIP() << "the file system makes no such name here: " << ec.message();
    }
    CNativeFile file;
    const bool bOpened = file.Open(name, c.nFlags | kOpenNoFollow);
    const int nErrno = errno;
    EXPECT_EQ(bOpened, c.nErrno == 0);
    if (c.nErrno != 0)
    {
        EXPECT_EQ(nErrno, c.nErrno);
    }
    else if (c.nFlags & (kOpenWrite | kOpenAppend))
    {
        EXPECT_TRUE(file.WriteAll("own", 3));
    }
    file.Reset();
    CNativeFile check;
    ASSERT_TRUE(check.Open(outside, kOpenRead));
    char buffer[16] = {};
    EXPECT_EQ(check.ReadAt(buffer, sizeof(buffer), 0), 8);
    EXPECT_EQ(std::string(buffer, 8), "outside\n");
    CFileInfo info;
    EXPECT_TRUE(StatPath(name, info, false));
}

constexpr unsigned kCreate = kOpenWrite | kOpenCreate | kOpenTruncate;
constexpr unsigned kNew = kOpenWrite | kOpenCreate | kOpenExclusive;
INSTANTIATE_TEST_SUITE_P(
    Cases, NoFollowTest,
    ::testing::Values(NoFollowCase{"LinkRead", NoFollowCase::EName::SymbolicLink, kOpenRead, ELOOP},
                      NoFollowCase{"LinkCreated", NoFollowCase::EName::SymbolicLink, kCreate, ELOOP},
                      NoFollowCase{"LinkAppended", NoFollowCase::EName::SymbolicLink, kOpenWrite | kOpenAppend, ELOOP},
                      NoFollowCase{"LinkMadeNew", NoFollowCase::EName::SymbolicLink, kNew, EEXIST},
                      NoFollowCase{"DanglingLinkCreated", NoFollowCase::EName::DanglingLink, kCreate, ELOOP},
                      NoFollowCase{"DanglingLinkMadeNew", NoFollowCase::EName::DanglingLink, kNew, EEXIST},
                      NoFollowCase{"HardLinkRead", NoFollowCase::EName::HardLink, kOpenRead, 0},
                      NoFollowCase{"HardLinkCreated", NoFollowCase::EName::HardLink, kCreate, ELOOP},
                      NoFollowCase{"HardLinkAppended", NoFollowCase::EName::HardLink, kOpenWrite | kOpenAppend, ELOOP},
                      NoFollowCase{"OwnFileCreated", NoFollowCase::EName::OwnFile, kCreate, 0},
                      NoFollowCase{"OwnFileAppended", NoFollowCase::EName::OwnFile, kOpenWrite | kOpenAppend, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A file of one name opened to write without following links is emptied by kOpenTruncate once it is looked at.
TEST(NativeFsTest, NoFollowTruncatesAFileOfOneName)
{
    TempDir root;
    const fs::path path = root / "own.pack";
    CNativeFile file;
    ASSERT_TRUE(file.Open(path, kOpenWrite | kOpenCreate | kOpenExclusive));
    ASSERT_TRUE(file.WriteAll("0123456789", 10));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(path, kOpenWrite | kOpenCreate | kOpenTruncate | kOpenNoFollow)) << errno;
    uint64_t nSize = 1;
    ASSERT_TRUE(file.Size(nSize));
    EXPECT_EQ(nSize, 0u);
    ASSERT_TRUE(file.WriteAll("ab", 2));
    ASSERT_TRUE(file.Close());
    CFileInfo info;
    ASSERT_TRUE(StatPath(path, info));
    EXPECT_EQ(info.nSize, 2u);
}

} // namespace
