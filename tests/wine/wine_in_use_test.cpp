// A file of the install held open by another Windows program (an editor, a virus scanner, the running game) cannot
// be replaced: the Windows program, through wine, ends with the error line and a detail that says the file is in
// use, leaves the file as it was, and installs it once it is free again.

#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "wine/installed_files.h"
#include "wine/wine_test.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

struct InUseCase
{
    const char* pszName;
    const char* pszPath;   // the client file that is held
    bool bRunningGame;     // held by a running program of that name, not by a program holding it open
    const char* pszDetail; // what the error detail says
};

void PrintTo(const InUseCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class WineInUseTest : public CWineTest, public ::testing::WithParamInterface<InUseCase>
{
};

TEST_P(WineInUseTest, IsReportedInUseAndInstalledOnceFree)
{
    const InUseCase& c = GetParam();
    ASSERT_TRUE(fs::is_regular_file(Wine().HoldFile())) << Wine().HoldFile() << " is built with the Windows program";
    TempDir root;
    const std::string strHoldFile = ReadFile(Wine().HoldFile());
    const ClientFileMap client = {
        {"Kelvorn.ini", "[game]\nversion=2\n"},
        {"data/map.dat", RandomBytes(100000, 1)},
        {"system/kelvorn.exe", strHoldFile + "version 2"},
    };
    ASSERT_TRUE(PublishClient(root / "www/mirror", client));
    NginxServer server(root / "www");
    const fs::path install = root / "install";
    ClientFileMap old = client;
    old["data/map.dat"] = "the older map";
    old["system/kelvorn.exe"] = strHoldFile;
    for (const auto& [strPath, strBytes] : old)
    {
        WriteFile(install / strPath, strBytes);
    }
    const fs::path stop = root / "stop";
    fs::create_directory(root / "holder");
    const fs::path held = install / c.pszPath;
    // The game runs from its own file; the helper holds another program's file open.
    const std::unique_ptr<CProgram> holder =
        c.bRunningGame ? Wine().Start(root / "holder", {WindowsPath(stop)}, held)
                       : Wine().Start(root / "holder", {WindowsPath(stop), WindowsPath(held)}, Wine().HoldFile());
    ASSERT_TRUE(WaitUntil([&] { return holder->Out() == "holding\r\n" || !holder->IsRunning(); }))
        << holder->Out() << holder->Err();
    ASSERT_TRUE(holder->IsRunning()) << holder->Out() << holder->Err();

    const std::vector<std::string> args = {"-console", "-mirror:" + server.Host() + "/mirror"};
    const ProgramResult busy = Wine().Run(install, args);
    EXPECT_EQ(busy.nStatus, 1) << busy.strOut << busy.strErr;
    const std::vector<std::string> lines = Lines(WithUnixLineEnds(busy.strOut));
    ASSERT_FALSE(lines.empty());
    std::string strShown = c.pszPath;
    std::replace(strShown.begin(), strShown.end(), '/', '\\');
    EXPECT_EQ(lines.back(), "Error installing: " + strShown) << busy.strOut;
    EXPECT_EQ(WithUnixLineEnds(busy.strErr), strShown + " " + c.pszDetail + "\n");
    EXPECT_TRUE(ReadFile(held) == old[c.pszPath]) << "the held file stays as it was";

    WriteFile(stop, "");
    const ProgramResult holderEnd = holder->Wait();
    EXPECT_EQ(holderEnd.nStatus, 0) << holderEnd.strOut << holderEnd.strErr;
    ExpectNoCrash(holderEnd);
    const ProgramResult freed = Wine().Run(install, args);
    EXPECT_EQ(freed.nStatus, 0) << freed.strOut << freed.strErr;
    EXPECT_EQ(Lines(WithUnixLineEnds(freed.strOut)).back(), kClosingLine);
    EXPECT_EQ(DifferingPaths(InstalledFiles(install), client), "");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WineInUseTest,
    ::testing::Values(InUseCase{"AFileHeldOpen", "data/map.dat", false, "is in use by another program"},
                      InUseCase{"TheRunningGame", "system/kelvorn.exe", true,
                                "is in use: the game is running. Close the game, then start the update again"}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
