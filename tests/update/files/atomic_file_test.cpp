#include "update/files/atomic_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
        const char* pszEarlierTarget; // nullptr: not of the earlier form
    } cases[] = {
        {".kelvorn.exe.zentorupdate-Ab12Z9.tmp", true, nullptr},
        {".a.zentorupdate-000000.tmp", true, nullptr},
        {".patch.dat.zentorupdate-zzzzzz.tmp", true, nullptr},
        {"..zentorupdate-abcdef.tmp", false, nullptr},             // no target name
        {"kelvorn.exe.zentorupdate-Ab12Z9.tmp", false, nullptr},   // no leading dot
        {".kelvorn.exe.zentorupdate-Ab12Z.tmp", false, nullptr},   // five random characters
        {".kelvorn.exe.zentorupdate-Ab12Z9x.tmp", false, nullptr}, // seven characters
        {".kelvorn.exe.zentorupdate.Ab12Z9.tmp", false, "kelvorn.exe.zentorupdate"},
        {".kelvorn.exe.ZentorUpdate-Ab12Z9.tmp", false, nullptr},
        {".kelvorn.exe.zentorupdate-Ab-2Z9.tmp", false, nullptr},
        {".kelvorn.exe.zentorupdate-Ab12Z9.TMP", false, nullptr},
        // The earlier form, which other programs make too: never taken for the program's own.
        {".kelvorn.exe.Ab12Z9.tmp", false, "kelvorn.exe"},
        {".slot1.backup.tmp", false, "slot1"},
        {".a.pack.000000.tmp", false, "a.pack"},
        {"..abcdef.tmp", false, nullptr},
        {".kelvorn.exe-Ab12Z9.tmp", false, nullptr},
        {".kelvorn.exe.Ab12Z9.tmp.pack", false, nullptr},
        {".kelvorn.exe.Ab12Z9", false, nullptr},
        {".tmp", false, nullptr},
        {"", false, nullptr},
        {"notes.tmp", false, nullptr},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsAtomicTemporaryName(c.pszName), c.bTemporary) << c.pszName;
        std::string strTarget;
        EXPECT_EQ(IsEarlierTemporaryName(c.pszName, &strTarget), c.pszEarlierTarget != nullptr) << c.pszName;
        if (c.pszEarlierTarget != nullptr)
        {
            EXPECT_EQ(strTarget, c.pszEarlierTarget) << c.pszName;
        }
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

// Only what the program made goes: its own temporaries anywhere, and those of the earlier form only beside an
// archive or the top folder's manifest, release file and accepted-release record. A game's own ".tmp" files,
// whatever their form, stay.
TEST(RemoveStaleTemporaries, RemovesOnlyTheProgramsTemporaries)
{
    TempDir dir;
    const fs::path root = dir.Path();
    WriteFile(root / ".a.txt.zentorupdate-Ab12Z9.tmp", "left by a killed run");
    WriteFile(root / "system/.kelvorn.exe.zentorupdate-000aaa.tmp", "half an executable");
    WriteFile(root / "system/deep/.x.pack.QQQQQQ.tmp", "half an archive, earlier form");
    WriteFile(root / ".kelvorn.exe.1a2b3c4d.pack.abcdef.tmp", "half a download, earlier form");
    WriteFile(root / ".patch.dat.AAAAAA.tmp", "half a manifest, earlier form");
    WriteFile(root / "..zentorupdate.release.AAAAAA.tmp", "half a record, earlier form");
    WriteFile(root / "a.txt", "a");
    WriteFile(root / "notes.tmp", "a client file");
    WriteFile(root / ".hidden", "a client file");
    WriteFile(root / "saves/.slot1.backup.tmp", "a player's save");
    WriteFile(root / ".a.txt.Ab12Z9.tmp", "a game's temporary of the earlier form");
    WriteFile(root / "sub/.patch.dat.AAAAAA.tmp", "a client file: the manifest is the top folder's");
    WriteFile(root / "system/.kelvorn.exe.Ab12Z.tmp", "not our pattern");
    // A folder with the pattern's name is not a temporary file.
    fs::create_directories(root / ".dir.zentorupdate-abcdef.tmp");
    // A link to a folder outside is not followed.
    TempDir outside;
    WriteFile(outside.Path() / ".b.txt.zentorupdate-Ab12Z9.tmp", "outside the folder");
    fs::create_directory_symlink(outside.Path(), root / "link");

    EXPECT_EQ(RemoveStaleTemporaries(root), 6);
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    fs::remove(root / "link");
    EXPECT_EQ(
        TreeListing(root),
        (std::set<std::string>{"a.txt", "notes.tmp", ".hidden", "saves/", "saves/.slot1.backup.tmp",
                               ".a.txt.Ab12Z9.tmp", "sub/", "sub/.patch.dat.AAAAAA.tmp", "system/",
                               "system/.kelvorn.exe.Ab12Z.tmp", "system/deep/", ".dir.zentorupdate-abcdef.tmp/"}));
    EXPECT_TRUE(fs::exists(outside.Path() / ".b.txt.zentorupdate-Ab12Z9.tmp"));
    EXPECT_EQ(RemoveStaleTemporaries(root / "missing"), 0);
}

// A file of the batch: written and closed without a flush, its target not touched yet.
CAtomicFile Pending(const fs::path& target, const std::string& strBytes)
{
    CAtomicFile file;
    EXPECT_TRUE(file.Create(target));
    EXPECT_TRUE(file.File().WriteAll(strBytes.data(), strBytes.size()));
    EXPECT_TRUE(file.CloseUnflushed());
    return file;
}

TEST(ReplaceBatch, CommitPutsEveryFileInPlaceAndOnlyThen)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "old a");
    WriteFile(dir / "sub/b.txt", "old b");
    CReplaceBatch batch;
    batch.Add(Pending(dir / "a.txt", "new a"), "a.txt", 5);
    batch.Add(Pending(dir / "sub/b.txt", "new b"), "sub\\b.txt", 5);
    batch.Add(Pending(dir / "sub/c.txt", "new c"), "sub\\c.txt", 5);
    EXPECT_EQ(batch.Size(), 3u);
    EXPECT_EQ(batch.Bytes(), 15u);
    // Nothing replaced before the commit.
    EXPECT_EQ(ReadFile(dir / "a.txt"), "old a");
    EXPECT_EQ(ReadFile(dir / "sub/b.txt"), "old b");
    EXPECT_FALSE(fs::exists(dir / "sub/c.txt"));

    ASSERT_TRUE(batch.Commit());
    EXPECT_EQ(batch.Size(), 0u);
    EXPECT_EQ(TreeContents(dir.Path()),
              (std::map<std::string, std::string>{{"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"sub/c.txt", "new c"}}));
}

TEST(ReplaceBatch, WithoutCommitNothingChangesAndNoTemporaryStays)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "old a");
    {
        CReplaceBatch batch;
        batch.Add(Pending(dir / "a.txt", "new a"), "a.txt", 5);
        batch.Add(Pending(dir / "b.txt", "new b"), "b.txt", 5);
    }
    CReplaceBatch discarded;
    discarded.Add(Pending(dir / "a.txt", "newer a"), "a.txt", 7);
    discarded.Discard();
    EXPECT_EQ(discarded.Size(), 0u);
    EXPECT_EQ(TreeContents(dir.Path()), (std::map<std::string, std::string>{{"a.txt", "old a"}}));
}

TEST(ReplaceBatch, AFailedRenameNamesItsFileAndLeavesNoTemporary)
{
    TempDir dir;
    fs::create_directories(dir / "b.txt"); // a folder where a file goes: rename refuses
    CReplaceBatch batch;
    batch.Add(Pending(dir / "a.txt", "new a"), "a.txt", 5);
    batch.Add(Pending(dir / "b.txt", "new b"), "b.txt", 5);
    batch.Add(Pending(dir / "c.txt", "new c"), "c.txt", 5);
    std::string strFailed;
    EXPECT_FALSE(batch.Commit(&strFailed));
    EXPECT_EQ(strFailed, "b.txt");
    // The files before it are in place; the rest went with their temporaries.
    EXPECT_EQ(TreeListing(dir.Path()), (std::set<std::string>{"a.txt", "b.txt/"}));
    EXPECT_EQ(ReadFile(dir / "a.txt"), "new a");
}

} // namespace
