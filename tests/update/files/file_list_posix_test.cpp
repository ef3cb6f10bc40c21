#include "update/files/file_list.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

// Scans of what only POSIX systems have: FIFOs.

namespace
{

class FileListPosixScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteFile("a.txt", "abcd");
        WriteFile("B.TXT", "bb");
        WriteFile("c.bin", "c");
    }

    TempDir m_dir;
    ScopedCurrentDir m_cwd{m_dir.Path()};
};

std::set<std::string> PathSetOf(const CFileList& list)
{
    std::set<std::string> paths;
    for (int i = 0; i < list.GetSize(); ++i)
    {
        paths.insert(list[i].m_strPath);
    }
    return paths;
}

// A pipe would block the pack run's read for ever; it is no client file.
TEST_F(FileListPosixScan, PipesAreLeftOut)
{
    ASSERT_EQ(::mkfifo("pipe.bin", 0644), 0);
    CFileList list;
    list.Scan(".\\", "*.*", false, CFileList::sortAppend, false, {}, nullptr);
    EXPECT_EQ(PathSetOf(list), (std::set<std::string>{".\\a.txt", ".\\B.TXT", ".\\c.bin"}));
    CFileEntry entry;
    EXPECT_FALSE(entry.SetPath("pipe.bin", 0));
}

} // namespace
