#include "update/files/win_path.h"
#include "update/files/atomic_file.h"
#include "update/files/native_fs.h"
#include "update/net/http_transfer.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// A listing answers for its folder as it was when it was taken, letter case aside, until it is cleared.
TEST(ListedInFolderTest, AnswersFromTheFolderListingTakenOnce)
{
    TempDir temp;
    ScopedCurrentDir cd(temp.Path());
    WriteFile("Top.pack", "a");
    WriteFile("sub/Deep.bin", "b");
    CFolderListingCache listings;
    EXPECT_TRUE(ListedInFolder(".\\top.PACK", listings));
    EXPECT_TRUE(ListedInFolder("SUB\\deep.bin", listings));
    EXPECT_TRUE(ListedInFolder("sub", listings));
    EXPECT_FALSE(ListedInFolder(".\\missing.pack", listings));
    EXPECT_FALSE(ListedInFolder("nosub\\Deep.bin", listings));
    WriteFile("late.pack", "c");
    EXPECT_FALSE(ListedInFolder("late.pack", listings));
    listings.Clear();
    EXPECT_TRUE(ListedInFolder("late.pack", listings));
}

// With a listing of its folder, a local archive and its side file go when the listing shows either of them; one
// it does not show is not looked for.
TEST(ListedInFolderTest, DiscardingADownloadWithAListingRemovesWhatTheFolderHeld)
{
    TempDir temp;
    ScopedCurrentDir cd(temp.Path());
    WriteFile("a.pack", "archive");
    WriteFile(ResumeValidatorPath(".\\a.pack"), "\"etag\"");
    WriteFile(ResumeValidatorPath(".\\b.pack"), "\"etag\""); // a side file left alone
    CFolderListingCache listings;
    EXPECT_TRUE(DiscardDownload(".\\A.PACK", &listings));
    EXPECT_TRUE(DiscardDownload(".\\b.pack", &listings));
    EXPECT_TRUE(DiscardDownload(".\\none.pack", &listings));
    EXPECT_EQ(TreeListing(temp.Path()), (std::set<std::string>{}));
}

// A run's view of its folders: a name is found in another letter case from one listing of its folder, a name
// no listing shows is known not to be there (nothing is asked about it), and what the run makes joins the view.
TEST(FolderViewTest, FindsNamesFromOneListingAndLearnsWhatTheRunMakes)
{
    TempDir temp;
    ScopedCurrentDir cd(temp.Path());
    WriteFile("Data/Maps/World.map", "w");
    CFolderListingCache view;
    const struct
    {
        const char* pszPath;
        const char* pszNative; // where names are found as spelt only
        bool bMaybeThere;
    } cases[] = {
        {"data\\maps\\world.MAP", "Data/Maps/World.map", true},
        {"DATA\\Maps\\other.map", "Data/Maps/other.map", false},
        {"data\\none\\x.bin", "Data/none/x.bin", false},
        {"top.bin", "top.bin", false},
    };
    for (const auto& c : cases)
    {
        const CFolderListingCache::CFound found = view.Find(c.pszPath);
        if (!FindsNamesInAnyCase())
        {
            EXPECT_EQ(found.native, fs::path(c.pszNative)) << c.pszPath;
            EXPECT_EQ(found.bMaybeThere, c.bMaybeThere) << c.pszPath;
        }
        else
        {
            std::error_code ec;
            EXPECT_TRUE(fs::equivalent(found.native, c.pszNative, ec) || !c.bMaybeThere) << c.pszPath;
        }
    }
    // What others make meanwhile is not seen; what the run makes is.
    WriteFile("Data/Late.bin", "l");
    if (!FindsNamesInAnyCase())
    {
        EXPECT_FALSE(view.Find("data\\late.bin").bMaybeThere);
    }
    fs::create_directory("Data/New");
    view.NoteAdded("Data/New", true);
    EXPECT_EQ(view.FolderAt("Data/New"), CFolderListingCache::EFolder::Folder);
    if (!FindsNamesInAnyCase())
    {
        EXPECT_EQ(view.Find("data\\NEW\\a.bin").native, fs::path("Data/New/a.bin"));
    }
    EXPECT_EQ(view.FolderAt("Data/Maps/World.map"), CFolderListingCache::EFolder::NotAFolder);
    EXPECT_EQ(view.FolderAt("Data/Gone"), CFolderListingCache::EFolder::Missing);
    view.Clear();
    EXPECT_TRUE(view.Find("data\\late.bin").bMaybeThere);
}

// The walk that removes a killed run's temporaries hands each folder's listing, without them, to the run's view,
// so that no folder is listed twice in a run.
TEST(FolderViewTest, TheStaleTemporaryWalkFillsTheView)
{
    TempDir temp;
    ScopedCurrentDir cd(temp.Path());
    WriteFile("sub/Kept.bin", "k");
    WriteFile("sub/.Kept.bin.zentorupdate-Ab12Z9.tmp", "t");
    CFolderListingCache view;
    EXPECT_EQ(RemoveStaleTemporaries(".", &view), 1);
    WriteFile("sub/after.bin", "a"); // made after the walk: the view keeps the walk's listing
    EXPECT_TRUE(ListedInFolder("SUB\\kept.BIN", view));
    EXPECT_FALSE(ListedInFolder("sub\\.Kept.bin.zentorupdate-Ab12Z9.tmp", view));
    EXPECT_FALSE(ListedInFolder("sub\\after.bin", view));
}
