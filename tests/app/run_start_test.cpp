#include "app/run_start.h"

#include "app/command_line.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct RunOptionsCase
{
    const char* pszArguments;
    bool bPack;
    bool bDeleteAfterPack;
    std::string strSignFile;
    std::vector<std::string> previousFolders = {};
};

class RunOptionsTest : public ::testing::TestWithParam<RunOptionsCase>
{
};

TEST_P(RunOptionsTest, TheSwitchesChooseTheRun)
{
    const RunOptionsCase& c = GetParam();
    CSettings settings;
    settings.nConnections = 3;
    settings.nPackThreads = 5;
    const CRunOptions options = RunOptionsOf(CCommandLine(c.pszArguments, false), settings);
    EXPECT_EQ(options.bPack, c.bPack);
    EXPECT_EQ(options.bDeleteAfterPack, c.bDeleteAfterPack);
    EXPECT_EQ(options.strSignFile, c.strSignFile);
    EXPECT_EQ(options.previousFolders, c.previousFolders);
    EXPECT_EQ(options.settings.nConnections, 3);
    EXPECT_EQ(options.settings.nPackThreads, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, RunOptionsTest,
    ::testing::Values(
        RunOptionsCase{"", false, false, ""}, RunOptionsCase{"-server:h -mirror:1 -play", false, false, ""},
        RunOptionsCase{"-pack", true, false, ""}, RunOptionsCase{"-pack -delete", true, true, ""},
        RunOptionsCase{"/PACK -sign:\"my keys/release.key\"", true, false, "my keys/release.key"},
        RunOptionsCase{
            "-pack -previous:r3 -Previous:\"old/r 1\" -previous:r3", true, false, "", {"r3", "old/r 1", "r3"}}));

// Both front ends start a run here: the settings of updater.ini and the switches reach the options, and an
// unusable setting refuses the start with its line and exit status 2.
TEST(StartRunTest, ReadsTheSettingsFileAndTheSwitches)
{
    TempDir folder;
    WriteFile(folder / "updater.ini", "connections=5\npack_threads=2\nvote_id=77\n");
    // StartRun is given no path, so the file is found through the current directory. Declared
    // after folder, this object is destroyed before it.
    ScopedCurrentDir cd(folder.Path());
    CRunOptions options;
    const std::optional<CStartRefusal> refused =
        StartRun(CCommandLine("-pack -delete -server:updates.test:8080", false), options);
    // The message is evaluated only when the assertion fails, which is when refused holds a value
    // to dereference.
    ASSERT_FALSE(refused.has_value()) << refused->strLine;
    EXPECT_TRUE(options.bPack);
    EXPECT_TRUE(options.bDeleteAfterPack);
    EXPECT_EQ(options.settings.strUpdateServer, "updates.test:8080");
    EXPECT_EQ(options.settings.strVoteId, "77");
    EXPECT_EQ(options.settings.nConnections, 5);
    EXPECT_EQ(options.settings.nPackThreads, 2u);
}

TEST(StartRunTest, AnUnusableSettingRefusesTheStart)
{
    TempDir folder;
    WriteFile(folder / "updater.ini", "# players' settings\nconnections=17\n");
    ScopedCurrentDir cd(folder.Path());
    CRunOptions options;
    const std::optional<CStartRefusal> refused = StartRun(CCommandLine("", false), options);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->eReason, CStartRefusal::EReason::Settings);
    EXPECT_EQ(refused->ExitStatus(), 2);
    EXPECT_EQ(refused->strLine, "updater.ini line 2: connections \"17\" is not a number from 1 to 16");
}

} // namespace
