/*
 * Checks that a folder lock admits one holder at a time, that separate folders do not block each
 * other, and that the lock file lives exactly as long as its holder. The locks sit in an inner
 * scope, so leaving it is what releases them.
 */
#include "update/files/folder_lock.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// One holder per folder. The lock's file is hidden, cannot be removed while held, and goes with its holder.
TEST(FolderLockWin32Test, OneHolderAndTheLockFileGoesWithIt)
{
    TempDir root;
    fs::create_directories(root / "client");
    fs::create_directories(root / "other");
    const fs::path lockFile = root / "client" / kFolderLockName;
    std::string strError;
    {
        CFolderLock first;
        ASSERT_EQ(first.Acquire(root / "client", strError), CFolderLock::EResult::Locked) << strError;
        CFolderLock second;
        EXPECT_EQ(second.Acquire(root / "client", strError), CFolderLock::EResult::Busy);
        EXPECT_FALSE(second.IsHeld());
        CFolderLock elsewhere;
        EXPECT_EQ(elsewhere.Acquire(root / "other", strError), CFolderLock::EResult::Locked) << strError;
        const DWORD dwAttributes = GetFileAttributesW(lockFile.c_str());
        ASSERT_NE(dwAttributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(dwAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
        EXPECT_FALSE(RemoveFile(lockFile));
        // Tried again after the refused removal, which must not have loosened the first lock; a
        // lock object that got Busy can be asked again.
        EXPECT_EQ(second.Acquire(root / "client", strError), CFolderLock::EResult::Busy);
    }
    EXPECT_FALSE(fs::exists(lockFile));
    CFolderLock after;
    EXPECT_EQ(after.Acquire(root / "client", strError), CFolderLock::EResult::Locked) << strError;
    CFolderLock missing;
    EXPECT_EQ(missing.Acquire(root / "missing", strError), CFolderLock::EResult::Failed);
    // The failure text has to name the folder, so the user can tell which one could not be locked.
    EXPECT_NE(strError.find("missing"), std::string::npos) << strError;
}

} // namespace
