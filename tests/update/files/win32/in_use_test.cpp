#include "update/files/local_error.h"
#include "update/files/native_fs.h"

#include "support/temp_dir.h"
#include "win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Another program's handle that shares nothing, as an editor or a scanner may hold a file.
HANDLE HoldExclusively(const fs::path& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file held open without sharing is waited for, then reported in use; the game's program says to close the game.
TEST(InUseTest, ReplacingAFileHeldOpenReportsItInUse)
{
    TempDir root;
    fs::create_directories(root / "system");
    const fs::path target = root / "system" / "kelvorn.exe";
    WriteFile(target, "running game");
    WriteFile(root / "new.exe", "new game");
    const HANDLE hHeld = HoldExclusively(target);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    const bool bReplaced = MoveFileOver(root / "new.exe", target);
    const int nErrno = errno;
    CloseHandle(hHeld);
    ASSERT_FALSE(bReplaced);
    EXPECT_EQ(nErrno, EBUSY);
    EXPECT_EQ(ReadFile(target), "running game");
    const std::string strDetail = LocalErrorDetail(nErrno, "system\\kelvorn.exe");
    EXPECT_NE(strDetail.find("the game is running"), std::string::npos) << strDetail;
    EXPECT_NE(LocalErrorDetail(nErrno, "data\\map.dat").find("is in use by another program"), std::string::npos);
    // Free again, the same replacement goes through.
    EXPECT_TRUE(MoveFileOver(root / "new.exe", target)) << errno;
    EXPECT_EQ(ReadFile(target), "new game");
}

// A holder that lets go within the wait does not fail the replacement.
TEST(InUseTest, AFileReleasedSoonIsReplaced)
{
    TempDir root;
    const fs::path target = root / "scanned.dat";
    WriteFile(target, "old");
    WriteFile(root / "new.dat", "new");
    const HANDLE hHeld = HoldExclusively(target);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    std::thread release(
        [hHeld]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            CloseHandle(hHeld);
        });
    const bool bReplaced = MoveFileOver(root / "new.dat", target);
    const int nErrno = errno;
    release.join();
    ASSERT_TRUE(bReplaced) << nErrno;
    EXPECT_EQ(ReadFile(target), "new");
}

// Opening a file held without sharing waits too, then says it is in use.
TEST(InUseTest, OpeningAFileHeldOpenReportsItInUse)
{
    TempDir root;
    const fs::path path = root / "held.dat";
    WriteFile(path, "held");
    const HANDLE hHeld = HoldExclusively(path);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    CNativeFile file;
    const bool bOpened = file.Open(path, kOpenRead);
    const int nErrno = errno;
    CloseHandle(hHeld);
    EXPECT_FALSE(bOpened);
    EXPECT_EQ(nErrno, EBUSY);
}

// Win32 reasons read as the errno of the same meaning, so the messages are the Linux build's.
TEST(InUseTest, Win32ErrorsMapToTheirErrno)
{
    struct Case
    {
        DWORD dwError;
        int nErrno;
    };
    for (const Case& c :
         {Case{ERROR_SHARING_VIOLATION, EBUSY}, Case{ERROR_LOCK_VIOLATION, EBUSY}, Case{ERROR_DISK_FULL, ENOSPC},
          Case{ERROR_HANDLE_DISK_FULL, ENOSPC}, Case{ERROR_ACCESS_DENIED, EACCES}, Case{ERROR_WRITE_PROTECT, EROFS},
          Case{ERROR_FILE_NOT_FOUND, ENOENT}, Case{ERROR_PATH_NOT_FOUND, ENOENT}, Case{ERROR_FILE_EXISTS, EEXIST},
          Case{ERROR_ALREADY_EXISTS, EEXIST}, Case{ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
          Case{ERROR_DIR_NOT_EMPTY, ENOTEMPTY}})
    {
        EXPECT_EQ(ErrnoOfWin32(c.dwError), c.nErrno) << c.dwError;
    }
    EXPECT_NE(LocalErrorDetail(ErrnoOfWin32(ERROR_DISK_FULL), "x.bin").find("not enough disk space"),
              std::string::npos);
}

} // namespace
