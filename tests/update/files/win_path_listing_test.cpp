#include "update/files/win_path.h"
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
