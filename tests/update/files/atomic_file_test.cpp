#include "update/files/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace
{

TEST(IsAtomicTemporaryName, Table)
{
    const struct
    {
        const char* pszName;
        bool bTemporary;
    } cases[] = {
        {".kelvorn.exe.Ab12Z9.tmp", true},
        {".a.000000.tmp", true},
        {".patch.dat.zzzzzz.tmp", true},
        {"..abcdef.tmp", false},             // no target name
        {"kelvorn.exe.Ab12Z9.tmp", false},   // no leading dot
        {".kelvorn.exe.Ab12Z.tmp", false},   // five random characters
        {".kelvorn.exe.Ab12Z9x.tmp", false}, // seven characters
        {".kelvorn.exe-Ab12Z9.tmp", false},
        {".kelvorn.exe.Ab-2Z9.tmp", false},
        {".kelvorn.exe.Ab12Z9.TMP", false},
        {".kelvorn.exe.Ab12Z9.tmp.pack", false},
        {".kelvorn.exe.Ab12Z9", false},
        {".tmp", false},
        {"", false},
        {"notes.tmp", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsAtomicTemporaryName(c.pszName), c.bTemporary) << c.pszName;
    }
}

TEST(IsAtomicTemporaryName, MatchesWhatCAtomicFileCreates)
{
    TempDir dir;
    CAtomicFile file;
    ASSERT_TRUE(file.Create(dir.Path() / "kelvorn.exe"));
    const std::set<std::string> listing = TreeListing(dir.Path());
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_TRUE(IsAtomicTemporaryName(*listing.begin())) << *listing.begin();
}

TEST(RemoveStaleTemporaries, RemovesOnlyTemporariesInEveryFolder)
{
    TempDir dir;
    const fs::path root = dir.Path();
    WriteFile(root / ".a.txt.Ab12Z9.tmp", "left by a killed run");
    WriteFile(root / "system/.kelvorn.exe.000aaa.tmp", "half an executable");
    WriteFile(root / "system/deep/.x.pack.QQQQQQ.tmp", "half an archive");
    WriteFile(root / "a.txt", "a");
    WriteFile(root / "notes.tmp", "a client file");
    WriteFile(root / ".hidden", "a client file");
    WriteFile(root / "system/.kelvorn.exe.Ab12Z.tmp", "not our pattern");
    WriteFile(root / ".zentorupdate.lock", "");
    // A folder with the pattern's name is not a temporary file.
    fs::create_directories(root / ".dir.abcdef.tmp");
    // A link to a folder outside is not followed.
    TempDir outside;
    WriteFile(outside.Path() / ".b.txt.Ab12Z9.tmp", "outside the folder");
    fs::create_directory_symlink(outside.Path(), root / "link");

    EXPECT_EQ(RemoveStaleTemporaries(root), 3);
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    fs::remove(root / "link");
    EXPECT_EQ(TreeListing(root),
              (std::set<std::string>{"a.txt", "notes.tmp", ".hidden", ".zentorupdate.lock", "system/",
                                     "system/.kelvorn.exe.Ab12Z.tmp", "system/deep/", ".dir.abcdef.tmp/"}));
    EXPECT_TRUE(fs::exists(outside.Path() / ".b.txt.Ab12Z9.tmp"));
    EXPECT_EQ(RemoveStaleTemporaries(root / "missing"), 0);
}

} // namespace
