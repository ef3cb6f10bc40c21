// The Windows program as a publisher runs it, through wine: -pack -delete on a folder with a linked folder that
// leads out of it. Wine shows a Linux link as a reparse point that Windows calls follow, as a junction or a
// symbolic link of Windows is, so the program meets what Windows would give it.

#include "update/files/program_files.h"
#include "update/run/worker.h"

#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "wine/wine_test.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using WinePackTest = CWineTest;

bool Said(const std::vector<std::string>& lines, const std::string& strLine)
{
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

// What lies outside is published as what the link leads to, and -delete removes the sources inside the folder
// only: the files reached through the link stay whole, as the Linux program leaves them.
TEST_F(WinePackTest, DeleteRemovesNothingThroughALinkOutOfTheFolder)
{
    TempDir root;
    const fs::path client = root / "client";
    WriteFile(client / "data/a.txt", "inside a");
    WriteFile(client / "game/kelvorn.dat", RandomBytes(30000, 1));
    WriteFile(root / "outside/shared/s.txt", "outside folder's file");
    WriteFile(root / "outside/shared/deeper/t.txt", "outside, deeper");
    fs::create_directory_symlink(root / "outside/shared", client / "shared");
    fs::create_directory_symlink(root / "outside/shared/deeper", client / "data/deeper");

    const ProgramResult packed = Wine().Run(client, {"-console", "-pack", "-delete"});
    ASSERT_EQ(packed.nStatus, 0) << packed.strOut << packed.strErr;
    const std::vector<std::string> lines = Lines(WithUnixLineEnds(packed.strOut));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kClosingLine);
    for (const char* pszLine : {"Not removing (outside the folder): shared\\s.txt",
                                "Not removing (outside the folder): shared\\deeper\\t.txt",
                                "Not removing (outside the folder): data\\deeper\\t.txt"})
    {
        EXPECT_TRUE(Said(lines, pszLine)) << pszLine << "\n" << packed.strOut;
    }
    EXPECT_FALSE(Said(lines, "Not removing (outside the folder): data\\a.txt")) << packed.strOut;

    // Outside: every source stays, beside the archives packed from it.
    EXPECT_EQ(ReadFile(root / "outside/shared/s.txt"), "outside folder's file");
    EXPECT_EQ(ReadFile(root / "outside/shared/deeper/t.txt"), "outside, deeper");
    EXPECT_TRUE(fs::is_regular_file(root / "outside/shared/s.txt.pack"));
    EXPECT_TRUE(fs::is_regular_file(root / "outside/shared/deeper/t.txt.pack"));
    // Inside: the sources are gone, their archives and the links stay.
    EXPECT_FALSE(fs::exists(client / "data/a.txt"));
    EXPECT_FALSE(fs::exists(client / "game/kelvorn.dat"));
    EXPECT_TRUE(fs::is_regular_file(client / "data/a.txt.pack"));
    EXPECT_TRUE(fs::is_regular_file(client / "game/kelvorn.dat.pack"));
    EXPECT_TRUE(fs::is_symlink(client / "shared"));
    EXPECT_TRUE(fs::is_symlink(client / "data/deeper"));
    const std::string strManifest = ReadFile(client / kManifestFileName);
    for (const char* pszPath :
         {"data\\a.txt", "game\\kelvorn.dat", "shared\\s.txt", "shared\\deeper\\t.txt", "data\\deeper\\t.txt"})
    {
        EXPECT_NE(strManifest.find(std::string("\t") + pszPath + "\n"), std::string::npos) << pszPath << "\n"
                                                                                           << strManifest;
    }
}

} // namespace
