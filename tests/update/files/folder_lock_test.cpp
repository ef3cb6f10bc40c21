#include "update/files/folder_lock.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// One holder per folder; the lock leaves nothing in the folder, even one its user may not write to, and is
// free again once its holder is gone.
TEST(FolderLockTest, OneHolderAtATimeAndNoFileInTheFolder)
{
    TempDir root;
    fs::create_directories(root / "client");
    fs::create_directories(root / "other");
    fs::permissions(root / "client", fs::perms::owner_write, fs::perm_options::remove);
    std::string strError;
    {
        CFolderLock first;
        ASSERT_EQ(first.Acquire(root / "client", strError), CFolderLock::EResult::Locked) << strError;
        CFolderLock second;
        EXPECT_EQ(second.Acquire(root / "client", strError), CFolderLock::EResult::Busy);
        EXPECT_FALSE(second.IsHeld());
        CFolderLock elsewhere;
        EXPECT_EQ(elsewhere.Acquire(root / "other", strError), CFolderLock::EResult::Locked) << strError;
        EXPECT_TRUE(TreeListing(root / "client").empty());
        EXPECT_TRUE(TreeListing(root / "other").empty());
    }
    CFolderLock after;
    EXPECT_EQ(after.Acquire(root / "client", strError), CFolderLock::EResult::Locked) << strError;
    CFolderLock missing;
    EXPECT_EQ(missing.Acquire(root / "missing", strError), CFolderLock::EResult::Failed);
    EXPECT_NE(strError.find("missing"), std::string::npos) << strError;
    fs::permissions(root / "client", fs::perms::owner_write, fs::perm_options::add);
}

} // namespace
