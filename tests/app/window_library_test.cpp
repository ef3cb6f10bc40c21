// Which shared libraries the program loads: without the window it never loads Qt or the web engine; the window
// comes from the window library beside the program's own file, and from nowhere else. The dynamic loader
// reports every library it loads when LD_DEBUG=files is set.

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const std::vector<std::string> kLoaderReport = {"LD_DEBUG=files"};

struct ConsoleStartCase
{
    const char* pszName;
    std::vector<std::string> args;
    int nStatus;
};

void PrintTo(const ConsoleStartCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ConsoleStartTest : public ::testing::TestWithParam<ConsoleStartCase>
{
};

TEST_P(ConsoleStartTest, LoadsNeitherQtNorTheWebEngine)
{
    TempDir root;
    fs::create_directory(root / "install");
    const ProgramResult result = RunProgram(root / "install", GetParam().args, VARNHOLT_PROGRAM, kLoaderReport);
    EXPECT_EQ(result.nStatus, GetParam().nStatus) << result.strErr;
    // The report is there (the program's own libraries are in it), and names no library of the toolkit.
    EXPECT_NE(result.strErr.find("file=libcurl.so"), std::string::npos) << result.strErr;
    EXPECT_EQ(result.strErr.find("libQt6"), std::string::npos) << result.strErr;
    EXPECT_EQ(result.strErr.find("zentorupdate_window"), std::string::npos) << result.strErr;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleStartTest,
                         ::testing::Values(ConsoleStartCase{"Help", {"-console", "-help"}, 0},
                                           ConsoleStartCase{"UnknownSwitch", {"-console", "-bogus"}, 2},
                                           ConsoleStartCase{"KeygenWithPack", {"-console", "-pack", "-keygen:k"}, 2},
                                           ConsoleStartCase{
                                               "UnreachableServer", {"-console", "-server:127.0.0.1:1"}, 1}),
                         [](const auto& info) { return std::string(info.param.pszName); });

#ifdef VARNHOLT_WINDOW_LIBRARY

const fs::path kWindowLibrary = VARNHOLT_WINDOW_LIBRARY;

// A copy of the program in root/bin, and the install folder root/install it is started in.
struct ProgramCopy
{
    fs::path program;
    fs::path install;
};

ProgramCopy CopyProgram(const TempDir& root)
{
    fs::create_directories(root / "bin");
    fs::create_directories(root / "install");
    fs::copy_file(VARNHOLT_PROGRAM, root / "bin/ZentorUpdate");
    return {root / "bin/ZentorUpdate", root / "install"};
}

std::vector<std::string> WindowEnvironment(const std::vector<std::string>& more = {})
{
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "LD_DEBUG=files"};
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

std::vector<std::string> WindowArgs()
{
    return {"-server:127.0.0.1:" + std::to_string(FindFreePort())};
}

// The positive control of the console cases: a window start loads the window library from beside the program,
// and with it Qt and the web engine.
TEST(WindowStartTest, LoadsTheWindowLibraryBesideTheProgramAndTheToolkitWithIt)
{
    TempDir root;
    const ProgramCopy copy = CopyProgram(root);
    fs::copy_file(kWindowLibrary, root / "bin" / kWindowLibrary.filename());

    CProgram program(copy.install, WindowArgs(), copy.program, WindowEnvironment());
    const std::vector<std::string> expected = {"file=" + (root / "bin" / kWindowLibrary.filename()).string(),
                                               "file=libQt6WebEngineCore.so", "file=libQt6Widgets.so"};
    // The loader reports one library after another: wait for all of them (or for the end of the program).
    const auto missing = [&]
    {
        const std::string strReport = program.Err();
        std::vector<std::string> notYet;
        for (const std::string& strFile : expected)
        {
            if (strReport.find(strFile) == std::string::npos)
            {
                notYet.push_back(strFile);
            }
        }
        return notYet;
    };
    WaitUntil([&] { return missing().empty() || !program.IsRunning(); });
    EXPECT_EQ(missing(), std::vector<std::string>{});
}

struct RefusedCase
{
    const char* pszName;
    const char* pszBeside;    // the bytes of a file of the library's name beside the program; null: no such file
    bool bInTheInstallFolder; // a copy of the real library in the current folder, which is on LD_LIBRARY_PATH
};

void PrintTo(const RefusedCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class WindowLibraryRefusedTest : public ::testing::TestWithParam<RefusedCase>
{
};

// Without a usable window library beside the program the window does not open: one line on stderr naming the
// library that was looked for, exit status 2, the folder untouched. A library in the current folder (the
// install folder, whose files come from the mirrors) is never loaded.
TEST_P(WindowLibraryRefusedTest, SaysWhyAndTouchesNothing)
{
    const RefusedCase& c = GetParam();
    TempDir root;
    const ProgramCopy copy = CopyProgram(root);
    const fs::path beside = root / "bin" / kWindowLibrary.filename();
    if (c.pszBeside != nullptr)
    {
        WriteFile(beside, c.pszBeside);
    }
    std::vector<std::string> more;
    if (c.bInTheInstallFolder)
    {
        fs::copy_file(kWindowLibrary, copy.install / kWindowLibrary.filename());
        more.push_back("LD_LIBRARY_PATH=.:" + copy.install.string());
    }
    const std::set<std::string> before = TreeListing(copy.install);

    CProgram program(copy.install, WindowArgs(), copy.program, WindowEnvironment(more));
    const bool bEnded = WaitUntil([&] { return !program.IsRunning(); });
    if (!bEnded)
    {
        program.Signal(SIGKILL);
    }
    const ProgramResult result = program.Wait();

    ASSERT_TRUE(bEnded) << "the window opened: " << result.strErr;
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
    // The loader's own report aside, one line: what could not be loaded, naming the file beside the program.
    std::vector<std::string> said;
    for (const std::string& strLine : Lines(result.strErr))
    {
        if (strLine.starts_with("ZentorUpdate"))
        {
            said.push_back(strLine);
        }
    }
    ASSERT_EQ(said.size(), 1u) << result.strErr;
    EXPECT_TRUE(said[0].starts_with("ZentorUpdate: cannot load the window: " + beside.string())) << said[0];
    EXPECT_EQ(result.strErr.find("libQt6"), std::string::npos) << result.strErr;
    EXPECT_EQ(TreeListing(copy.install), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowLibraryRefusedTest,
                         ::testing::Values(RefusedCase{"Missing", nullptr, false},
                                           RefusedCase{"NotALibrary", "not a shared library\n", false},
                                           RefusedCase{"OnlyInTheInstallFolder", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

#endif // VARNHOLT_WINDOW_LIBRARY

} // namespace
