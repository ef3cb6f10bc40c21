// Execute bits on Linux: the pack run records them in the archives, and the player installs new files with them;
// a file it replaces keeps its own bits and gains the execute bits its archive carries; a patched file keeps the
// bits of the version it was made from.
#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

mode_t Mode(const fs::path& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct CFile
{
    const char* szPath;
    std::string strEarlier; // empty: not in the earlier release
    std::string strLater;
    mode_t published; // in both releases
    mode_t installed; // the player's copy of the earlier version
    mode_t expected;  // after the update (umask 022)
};

TEST(ExecuteBitsTest, NewAndReplacedFilesGetTheReleasesExecuteBits)
{
    const std::string strGame = RandomBytes(300000, 41);
    std::string strGameLater = strGame;
    strGameLater.insert(150000, "a new function");
    const CFile files[] = {
        {"bin/game", strGame, strGameLater, 0755, 0755, 0755},                          // patched
        {"bin/helper", RandomBytes(5000, 42), RandomBytes(5000, 43), 0755, 0644, 0755}, // its archive
        {"bin/new_tool", "", "#!/bin/sh\nexec ./game\n", 0755, 0, 0755},                // new
        {"data/readme.txt", "", "plain text, more than a few bytes\n", 0644, 0, 0644},
        {"data/script.sh", "echo 1\n", "echo 2\n", 0644, 0750, 0750}, // the player's own bits stay
    };
    const mode_t previousMask = ::umask(022);
    TempDir root;
    for (const CFile& file : files)
    {
        if (!file.strEarlier.empty())
        {
            WriteFile(root / "www/v1" / file.szPath, file.strEarlier);
            fs::permissions(root / "www/v1" / file.szPath, fs::perms(file.published));
            WriteFile(root / "install" / file.szPath, file.strEarlier);
            fs::permissions(root / "install" / file.szPath, fs::perms(file.installed));
        }
        WriteFile(root / "www/v2" / file.szPath, file.strLater);
        fs::permissions(root / "www/v2" / file.szPath, fs::perms(file.published));
    }
    ProgramResult pack = RunProgram(root / "www/v1", {"-console", "-pack", "-delete"});
    ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
    pack = RunProgram(root / "www/v2", {"-console", "-pack", "-delete", "-previous:" + (root / "www/v1").string()});
    ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;

    NginxServer server(root / "www");
    ASSERT_TRUE(server.IsRunning());
    const ProgramResult run = RunProgram(root / "install", {"-console", "-mirror:" + server.Host() + "/v2"});
    ::umask(previousMask);
    ASSERT_EQ(run.nStatus, 0) << run.strOut << run.strErr;
    EXPECT_NE(run.strOut.find("Patching: bin\\game\n"), std::string::npos) << run.strOut;
    EXPECT_NE(run.strOut.find("Unpacking: bin\\helper\n"), std::string::npos) << run.strOut;
    for (const CFile& file : files)
    {
        SCOPED_TRACE(file.szPath);
        EXPECT_EQ(ReadFile(root / "install" / file.szPath), file.strLater);
        EXPECT_EQ(Mode(root / "install" / file.szPath), file.expected);
    }
}

} // namespace
