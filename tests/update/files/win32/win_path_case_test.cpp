#include "update/files/file_entry.h"
#include "update/files/native_fs.h"
#include "update/files/win_path.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// Windows finds a name in any letter case; the entry takes the spelling the file system stores.
TEST(WinPathCaseTest, LookupGivesTheStoredSpelling)
{
    TempDir root;
    ScopedCurrentDir inRoot(root.Path());
    WriteFile(root.Path() / "Data" /
                  NativePath("\xC3\x9C"
                             "ber.TXT"),
              "12345");
    CFolderListingCache listings;
    for (CFolderListingCache* pListings : {static_cast<CFolderListingCache*>(nullptr), &listings})
    {
        const fs::path resolved = ResolveWinPath(".\\DATA\\\xC3\x9C"
                                                 "BER.txt",
                                                 pListings);
        EXPECT_EQ(Utf8Path(resolved), "Data\\\xC3\x9C"
                                      "ber.TXT");
        CFileEntry entry;
        ASSERT_TRUE(entry.SetPath(".\\DATA\\\xC3\x9C"
                                  "BER.txt",
                                  7, pListings));
        EXPECT_EQ(entry.m_strPath, ".\\DATA\\\xC3\x9C"
                                   "ber.TXT");
        EXPECT_EQ(entry.m_nSize, 5u);
        EXPECT_EQ(entry.m_nTag, 7);
    }
    // A full path with its drive resolves from that drive's root.
    const std::string strFull = Utf8Path(root.Path()) + "\\DATA\\\xC3\x9C"
                                                        "BER.txt";
    ASSERT_EQ(strFull[1], ':');
    EXPECT_EQ(Utf8Path(ResolveWinPath(strFull)), Utf8Path(root.Path()) + "\\Data\\\xC3\x9C"
                                                                         "ber.TXT");
    // A name that is not there keeps the given spelling.
    EXPECT_EQ(Utf8Path(ResolveWinPath("DATA\\missing\\X.bin")), "Data\\missing\\X.bin");
}

} // namespace
