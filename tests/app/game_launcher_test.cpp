#include "app/game_launcher.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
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
    // At most 1000 sleeps of 20 ms, about 20 seconds. The file existing does not mean that its
    // content is complete.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

// A stand-in client: reports where and how it runs, then waits for "go" before it finishes.
constexpr const char* kReportingClient =
    "#!/bin/sh\n"
    "{ pwd; nice; grep SigBlk /proc/$$/status; ls -l /proc/$$/fd/; } > report.tmp\n"
    "mv report.tmp report.txt\n"
    "while [ ! -f go ]; do sleep 0.02; done\n"
    "echo done > done.txt\n";

class GameLauncherTest : public ::testing::Test
{
protected:
    // Member order matters: m_folder must be constructed before m_cd, which takes its path, and is
    // destroyed after it.
    GameLauncherTest() : m_cd(m_folder.Path()) {}

    TempDir m_folder;
    ScopedCurrentDir m_cd;
};

TEST_F(GameLauncherTest, StartsTheClientInTheInstallFolderWithoutWaitingForIt)
{
    // Stored in other letter case and without execute permission, as an archive leaves it.
    WriteFile(m_folder / "System/Kelvorn.EXE", kReportingClient);
    fs::permissions(m_folder / "System/Kelvorn.EXE", fs::perms(0644));

    // Nothing of the updater's reaches the client: not this descriptor, not this blocked signal.
    const fs::path canary = m_folder / "canary.txt";
    const int fdCanary = ::open(canary.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fdCanary, 0);
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous);
    errno = 0;
    const int nOwnNice = ::getpriority(PRIO_PROCESS, 0);

    std::string strError;
    const bool bLaunched = LaunchGameClient(&strError);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fdCanary);
    ASSERT_TRUE(bLaunched) << strError;

    // Launch returned while the client still waits for "go": nobody waited for it, and no child is left.
    EXPECT_FALSE(fs::exists(m_folder / "done.txt"));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_TRUE(WaitForFile(m_folder / "report.txt"));
    const std::string strReport = ReadFile(m_folder / "report.txt");
    EXPECT_EQ(strReport.substr(0, strReport.find('\n')), fs::canonical(m_folder.Path()).string());
    const std::size_t nNiceLine = strReport.find('\n') + 1;
    EXPECT_EQ(std::atoi(strReport.c_str() + nNiceLine), std::min(nOwnNice + 5, 19));
    EXPECT_NE(strReport.find("SigBlk:\t0000000000000000"), std::string::npos) << strReport;
    EXPECT_EQ(strReport.find(canary.filename().string()), std::string::npos) << strReport;
    EXPECT_NE(fs::status(m_folder / "System/Kelvorn.EXE").permissions() & fs::perms::owner_exec, fs::perms::none);

    WriteFile(m_folder / "go", "");
    EXPECT_TRUE(WaitForFile(m_folder / "done.txt"));
}

TEST_F(GameLauncherTest, AWindowsProgramGoesThroughWine)
{
    // The explicit length 5 keeps the zero byte inside the literal, which would otherwise end the
    // string after three bytes.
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
    // The client is passed as a path relative to the install folder, and is the sole argument.
    EXPECT_EQ(ReadFile(m_folder / "wine-args.txt"), "system/kelvorn.exe\n");
}

struct FailureCase
{
    const char* pszName;
    void (*prepare)(const fs::path& folder);
};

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
    // A failed start must not leave a child behind either, running or unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in
// FailureCase. The names become part of the test names, so they must be unique and free of spaces.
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
