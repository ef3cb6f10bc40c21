#include "app/game_launcher.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Waits (bounded) for a file that another process writes.
bool WaitForFile(const fs::path& path)
{
    return WaitUntil([&] { return fs::exists(path); }, 20000);
}

// When this test program is started as the game client (a copy of it named kelvorn.exe), it reports how it was
// started, waits for "go" and ends, instead of running the tests: a native program that resets nothing itself.
void ReportAsClient()
{
    std::string strReport;
    char szCwd[4096] = {};
    strReport += std::string("cwd=") + (::getcwd(szCwd, sizeof(szCwd)) != nullptr ? szCwd : "?") + "\n";
    errno = 0;
    strReport += "nice=" + std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n";
    sigset_t blocked;
    sigemptyset(&blocked);
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    strReport += std::string("usr1_blocked=") + (sigismember(&blocked, SIGUSR1) == 1 ? "1" : "0") + "\n";
    struct sigaction pipeAction
    {
    };
    ::sigaction(SIGPIPE, nullptr, &pipeAction);
    strReport += std::string("sigpipe_default=") + (pipeAction.sa_handler == SIG_DFL ? "1" : "0") + "\n";
    strReport += "fds=";
    if (DIR* pDir = ::opendir("/proc/self/fd"))
    {
        while (const dirent* pEntry = ::readdir(pDir))
        {
            const int fd = std::atoi(pEntry->d_name);
            if (pEntry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(pDir))
            {
                char szTarget[4096] = {};
                const std::string strLink = "/proc/self/fd/" + std::string(pEntry->d_name);
                const ssize_t n = ::readlink(strLink.c_str(), szTarget, sizeof(szTarget) - 1);
                strReport += std::string(szTarget, n > 0 ? static_cast<std::size_t>(n) : 0) + "|";
            }
        }
        ::closedir(pDir);
    }
    strReport += "\n";
    {
        std::ofstream out("report.tmp", std::ios::binary);
        out << strReport;
    }
    std::rename("report.tmp", "report.txt");
    for (int i = 0; i < 3000 && ::access("go", F_OK) != 0; ++i)
    {
        ::usleep(10000);
    }
    std::ofstream("done.txt") << "done\n";
}

const bool g_bActingAsClient = []()
{
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string strArg0;
    std::getline(cmdline, strArg0, '\0');
    std::string strName = fs::path(strArg0).filename().string();
    std::transform(strName.begin(), strName.end(), strName.begin(), [](unsigned char c) { return std::tolower(c); });
    if (strName != "kelvorn.exe")
    {
        return false;
    }
    ReportAsClient();
    ::_exit(0);
}();

std::map<std::string, std::string> ReadReport(const fs::path& path)
{
    std::map<std::string, std::string> report;
    std::istringstream in(ReadFile(path));
    std::string strLine;
    while (std::getline(in, strLine))
    {
        const std::size_t nEquals = strLine.find('=');
        report[strLine.substr(0, nEquals)] = strLine.substr(nEquals + 1);
    }
    return report;
}

class GameLauncherTest : public ::testing::Test
{
protected:
    GameLauncherTest() : m_cd(m_folder.Path()) {}

    TempDir m_folder;
    ScopedCurrentDir m_cd;
};

TEST_F(GameLauncherTest, StartsTheClientInTheInstallFolderWithoutWaitingForIt)
{
    ASSERT_FALSE(g_bActingAsClient);
    // Stored in other letter case and without execute permission, as an archive leaves it.
    fs::create_directories(m_folder / "System");
    fs::copy_file("/proc/self/exe", m_folder / "System/Kelvorn.EXE");
    fs::permissions(m_folder / "System/Kelvorn.EXE", fs::perms(0644));

    // Nothing of the updater's reaches the client: not this descriptor, not a blocked or ignored signal.
    const int fdCanary = ::open((m_folder / "canary.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fdCanary, 0);
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous);
    struct sigaction ignore
    {
    }, previousPipe{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    errno = 0;
    const int nOwnNice = ::getpriority(PRIO_PROCESS, 0);

    std::string strError;
    const bool bLaunched = LaunchGameClient(&strError);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fdCanary);
    ASSERT_TRUE(bLaunched) << strError;

    // Launch returned while the client still waits for "go": nobody waited for it, and no child is left.
    EXPECT_FALSE(fs::exists(m_folder / "done.txt"));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(WaitForFile(m_folder / "report.txt"));
    const std::map<std::string, std::string> report = ReadReport(m_folder / "report.txt");
    EXPECT_EQ(report.at("cwd"), fs::canonical(m_folder.Path()).string());
    EXPECT_EQ(report.at("nice"), std::to_string(std::min(nOwnNice + 5, 19)));
    EXPECT_EQ(report.at("usr1_blocked"), "0");
    EXPECT_EQ(report.at("sigpipe_default"), "1");
    // The copy may open files of its own while it starts; none of the updater's may be among them.
    EXPECT_EQ(report.at("fds").find("canary.txt"), std::string::npos) << report.at("fds");
    EXPECT_NE(fs::status(m_folder / "System/Kelvorn.EXE").permissions() & fs::perms::owner_exec, fs::perms::none);

    WriteFile(m_folder / "go", "");
    EXPECT_TRUE(WaitForFile(m_folder / "done.txt"));
}

TEST_F(GameLauncherTest, AScriptClientRunsToo)
{
    WriteFile(m_folder / "system/kelvorn.exe", "#!/bin/sh\necho \"$PWD\" > started.txt\n");
    std::string strError;
    ASSERT_TRUE(LaunchGameClient(&strError)) << strError;
    ASSERT_TRUE(WaitForFile(m_folder / "started.txt"));
    for (int i = 0; i < 500 && ReadFile(m_folder / "started.txt").empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFile(m_folder / "started.txt"), fs::canonical(m_folder.Path()).string() + "\n");
}

TEST_F(GameLauncherTest, AWindowsProgramGoesThroughWine)
{
    WriteFile(m_folder / "system/kelvorn.exe", std::string("MZ\x90\0\x03", 5) + RandomBytes(100, 1));
    // A stand-in for wine that records what it was asked to run.
    TempDir bin;
    WriteFile(bin / "wine", "#!/bin/sh\necho \"$@\" > wine-args.txt\n");
    fs::permissions(bin / "wine", fs::perms(0755));
    const std::string strOldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.Path().string() + ":" + strOldPath).c_str(), 1);
    std::string strError;
    const bool bLaunched = LaunchGameClient(&strError);
    ::setenv("PATH", strOldPath.c_str(), 1);
    ASSERT_TRUE(bLaunched) << strError;
    ASSERT_TRUE(WaitForFile(m_folder / "wine-args.txt"));
    // wine writes the file in one go only after the shell has opened it: wait for its line.
    for (int i = 0; i < 500 && ReadFile(m_folder / "wine-args.txt").empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadFile(m_folder / "wine-args.txt"), "system/kelvorn.exe\n");
}

struct FailureCase
{
    const char* pszName;
    void (*prepare)(const fs::path& folder);
};

void PrintTo(const FailureCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class GameLauncherFailureTest : public GameLauncherTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(GameLauncherFailureTest, ReportsThatTheClientCouldNotStart)
{
    GetParam().prepare(m_folder.Path());
    const std::string strOldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // No wine anywhere.
    ::setenv("PATH", "/nonexistent", 1);
    std::string strError;
    const bool bLaunched = LaunchGameClient(&strError);
    ::setenv("PATH", strOldPath.c_str(), 1);
    EXPECT_FALSE(bLaunched);
    EXPECT_FALSE(strError.empty());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameLauncherFailureTest,
    ::testing::Values(FailureCase{"Missing", [](const fs::path&) {}},
                      FailureCase{"MissingFolder", [](const fs::path& f) { WriteFile(f / "system.txt", "x"); }},
                      FailureCase{"AFolder",
                                  [](const fs::path& f) { fs::create_directories(f / "system/kelvorn.exe"); }},
                      FailureCase{"WindowsProgramWithoutWine",
                                  [](const fs::path& f) { WriteFile(f / "system/kelvorn.exe", "MZ rest of it"); }},
                      FailureCase{"NotAProgram", [](const fs::path& f)
                                  { WriteFile(f / "system/kelvorn.exe", std::string("\x7f\x01\x02garbage", 10)); }}),
    [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
