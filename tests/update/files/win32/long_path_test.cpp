/*
 * Checks the two conversions between plain and extended-length Windows paths as pure text, then
 * the file functions that depend on them on a real disk. Win32Path is tested with a relative path
 * that is too long as it stands, and the last test takes one deep file through creation, listing,
 * replacement, reading and removal.
 */
#include "long_path.h"

#include "update/files/native_fs.h"
#include "update/files/utf16.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Paths of 248 characters and more get the extended-length form; shorter ones and those that have it stay.
TEST(LongPathTest, ExtendedLengthFormTable)
{
    const std::wstring strLong(300, L'a');
    struct Case
    {
        std::wstring strIn;
        std::wstring strOut;
    };
    // The last two rows sit on either side of the limit: 247 characters stay as they are, while
    // "C:\" plus 245 makes 248 and gets the prefix. The prefix turns off Windows' own path
    // clean-up, so forward and doubled slashes must be put right before it is added. A relative
    // path cannot carry it and stays, however long.
    const std::vector<Case> cases = {
        {LR"(C:\games\varnholt\system\kelvorn.exe)", LR"(C:\games\varnholt\system\kelvorn.exe)"},
        {L"C:\\" + strLong, L"\\\\?\\C:\\" + strLong},
        {L"C:/games//" + strLong + L"/x", L"\\\\?\\C:\\games\\" + strLong + L"\\x"},
        {L"\\\\server\\share\\" + strLong, L"\\\\?\\UNC\\server\\share\\" + strLong},
        {L"\\\\?\\C:\\" + strLong, L"\\\\?\\C:\\" + strLong},
        {L"relative\\" + strLong, L"relative\\" + strLong},
        {std::wstring(247, L'b'), std::wstring(247, L'b')},
        {L"C:\\" + std::wstring(245, L'c'), L"\\\\?\\C:\\" + std::wstring(245, L'c')},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ExtendedLengthForm(c.strIn), c.strOut) << c.strIn.size();
    }
}

// The extended-length form a Win32 call gives back, made plain again for a drive or a server; a volume without
// a drive letter and paths already plain stay.
TEST(LongPathTest, PlainFormTable)
{
    const std::wstring strLong(300, L'a');
    struct Case
    {
        std::wstring strIn;
        std::wstring strOut;
    };
    const std::vector<Case> cases = {
        {LR"(\\?\C:\games\varnholt)", LR"(C:\games\varnholt)"},
        {LR"(\\?\z:\)", LR"(z:\)"},
        {L"\\\\?\\C:\\" + strLong, L"C:\\" + strLong},
        {LR"(\\?\UNC\server\share\games)", LR"(\\server\share\games)"},
        {LR"(\\?\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\games)",
         LR"(\\?\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\games)"},
        {LR"(C:\games\varnholt)", LR"(C:\games\varnholt)"},
        {LR"(\\server\share)", LR"(\\server\share)"},
        {LR"(\\?\)", LR"(\\?\)"},
        {L"", L""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(PlainForm(c.strIn), c.strOut) << Utf8FromWide(c.strIn);
        // Each plain result must also survive the way there and back: the 303-character drive path
        // gains the prefix and loses it again, while short paths pass through both calls
        // unchanged.
        EXPECT_EQ(PlainForm(ExtendedLengthForm(c.strOut)), c.strOut) << Utf8FromWide(c.strOut);
    }
}

// A long relative path is made full from the current folder before it gets the extended form.
TEST(LongPathTest, LongRelativePathIsMadeFull)
{
    TempDir root;
    // Declared after root, so it is destroyed first; Windows does not remove a folder that is
    // still a process's current one.
    ScopedCurrentDir inRoot(root.Path());
    // 120 + 1 + 150 makes 271 characters, past the limit, though each part stays below the 255 a
    // single name may have.
    const fs::path relative = fs::path(std::wstring(120, L'x')) / std::wstring(150, L'y');
    const std::wstring strPath = Win32Path(relative);
    ASSERT_TRUE(strPath.starts_with(L"\\\\?\\")) << strPath;
    EXPECT_TRUE(strPath.ends_with(L"\\" + std::wstring(120, L'x') + L"\\" + std::wstring(150, L'y'))) << strPath;
    EXPECT_EQ(strPath.find(L'/'), std::wstring::npos);
    EXPECT_EQ(Win32Path(fs::path(L"short\\name.txt")), L"short\\name.txt");
}

// A file deeper than 260 characters is made, written, read, listed and replaced like any other.
TEST(LongPathTest, FilesBeyondMaxPathWork)
{
    TempDir root;
    fs::path folder = root.Path();
    for (int i = 0; i < 6; ++i)
    {
        // Six levels of 50 letters and a separator add 306 characters, so the path passes 300
        // wherever the temporary folder lies.
        folder /= NativePath(std::string(50, static_cast<char>('a' + i)));
        ASSERT_TRUE(MakeFolder(folder)) << errno;
    }
    ASSERT_GT(folder.native().size(), 300u);
    const fs::path path = folder / NativePath("Gr\xC3\xBC\xC3\x9F"
                                              "e.bin");
    CNativeFile file;
    ASSERT_TRUE(file.Open(path, kOpenWrite | kOpenCreate | kOpenExclusive)) << errno;
    ASSERT_TRUE(file.WriteAll("long", 4));
    ASSERT_TRUE(file.Close());
    CFileInfo info;
    ASSERT_TRUE(StatPath(path, info)) << errno;
    EXPECT_EQ(info.nSize, 4u);
    std::vector<CFolderRecord> records;
    ASSERT_TRUE(ListFolder(folder, records)) << errno;
    // One record only: the listing leaves out the "." and ".." entries that Windows reports.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strName, "Gr\xC3\xBC\xC3\x9F"
                                  "e.bin");
    const fs::path replacement = folder / NativePath("new.bin");
    ASSERT_TRUE(file.Open(replacement, kOpenWrite | kOpenCreate | kOpenExclusive)) << errno;
    ASSERT_TRUE(file.WriteAll("longer", 6));
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(MoveFileOver(replacement, path)) << errno;
    ASSERT_TRUE(file.Open(path, kOpenRead)) << errno;
    char buffer[8] = {};
    // Eight bytes are asked for and six come back, as the read stops at the end of the file;
    // "longer" instead of "long" shows that the replacement took effect.
    EXPECT_EQ(file.ReadAt(buffer, sizeof(buffer), 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "longer");
    file.Reset();
    EXPECT_TRUE(RemoveFile(path)) << errno;
}

} // namespace
