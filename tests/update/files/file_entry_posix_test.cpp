/*
 * Fills entries from real files in a temporary folder and compares their attributes and times with
 * what the test set or what stat reports. The fixture makes that folder current, so the bare names
 * resolve inside it.
 */
#include "update/files/file_entry.h"
#include "update/files/win_path.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

// Entries of what POSIX systems tell: permission bits as the read-only attribute, a leading dot as hidden, the
// status change time standing in for the creation time.

namespace fs = std::filesystem;

namespace
{

class FileEntryPosixTest : public ::testing::Test
{
protected:
    TempDir m_dir;
    // Must stay declared after m_dir: its initializer uses that folder's path, and members are
    // destroyed in reverse order.
    ScopedCurrentDir m_cwd{m_dir.Path()};
};

TEST_F(FileEntryPosixTest, AttributesAndTimes)
{
    WriteFile("plain.txt", "x");
    WriteFile("readonly.txt", "x");
    WriteFile(".hidden", "x");
    fs::create_directory("folder");
    fs::permissions("readonly.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Two different values, so an entry that swapped access and write time would fail below.
    const timespec times[2] = {{1100000000, 0}, {1000000000, 0}}; // access, write
    ASSERT_EQ(::utimensat(AT_FDCWD, "plain.txt", times, 0), 0);

    struct Case
    {
        const char* pszPath;
        uint32_t dwAttributes;
    };
    const Case cases[] = {
        {"plain.txt", kFileAttributeArchive},
        {"readonly.txt", kFileAttributeArchive | kFileAttributeReadOnly},
        {".hidden", kFileAttributeArchive | kFileAttributeHidden},
        {"folder", kFileAttributeDirectory},
    };
    for (const Case& c : cases)
    {
        CFileEntry entry;
        ASSERT_TRUE(entry.SetPath(c.pszPath, 0)) << c.pszPath;
        EXPECT_EQ(entry.m_dwAttributes, c.dwAttributes) << c.pszPath;
    }

    CFileEntry entry;
    ASSERT_TRUE(entry.SetPath("plain.txt", 0));
    EXPECT_EQ(entry.m_timeLastWrite, 1000000000);
    EXPECT_EQ(entry.m_timeLastAccess, 1100000000);
    struct stat st
    {
    };
    // utimensat cannot set the status change time, so the expected value has to be read back from
    // the file.
    ASSERT_EQ(::stat("plain.txt", &st), 0);
    EXPECT_EQ(entry.m_timeCreation, st.st_ctime);
}

} // namespace
