#include "update/install_journal.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

void PrintTo(const CInstallClaim& claim, std::ostream* pOut)
{
    *pOut << claim.strPath << " " << claim.nSize << " " << claim.dwChecksum << " " << claim.strSha256;
}

namespace
{

CIndexStat Folder(uint64_t nInode)
{
    CIndexStat folder;
    folder.bFolder = true;
    folder.nDevice = 7;
    folder.nInode = nInode;
    return folder;
}

void Append(const fs::path& path, const std::string& strBytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << strBytes;
}

// What a journal holds after two batches, and what is left of it once it is cut short, has a line that does not
// read, or is another folder's.
TEST(InstallJournal, KeepsEveryWholeLineOfItsFolder)
{
    TempDir dir;
    const fs::path path = dir / "journal";
    const CInstallClaim first{"data\\a.bin", 5, 0x1234abcd, ""};
    const CInstallClaim second{"data\\b.bin", 0, 0, std::string(64, 'e')};
    const CIndexFolder made{"data", 7, 99};
    ASSERT_TRUE(AppendInstallJournal(path, Folder(42), {{first}, {made}}));
    ASSERT_TRUE(AppendInstallJournal(path, Folder(42), {{second}, {}}));
    ASSERT_TRUE(AppendInstallJournal(path, Folder(42), {}));

    const CInstallJournal read = LoadInstallJournal(path, Folder(42));
    EXPECT_EQ(read.files, (std::vector<CInstallClaim>{first, second}));
    EXPECT_EQ(read.folders, std::vector<CIndexFolder>{made});
    EXPECT_TRUE(LoadInstallJournal(path, Folder(43)).files.empty()) << "a copied install's journal is not its own";
    EXPECT_TRUE(LoadInstallJournal(dir / "none", Folder(42)).files.empty());

    // A killed run's last line cut short, then a later run's batch after it: the torn line ends what counts.
    const std::string strWhole = ReadFile(path);
    Append(path, "file 3 0000");
    ASSERT_TRUE(AppendInstallJournal(path, Folder(42), {{CInstallClaim{"c.bin", 1, 1, ""}}, {}}));
    EXPECT_EQ(LoadInstallJournal(path, Folder(42)).files, (std::vector<CInstallClaim>{first, second}));

    // A line naming a path no manifest may list.
    WriteFile(path, strWhole + "file 1 00000001 - ..\\outside.bin\n" + "file 1 00000001 - c.bin\n");
    EXPECT_EQ(LoadInstallJournal(path, Folder(42)).files, (std::vector<CInstallClaim>{first, second}));
}

} // namespace
