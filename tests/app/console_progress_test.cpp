// The console's progress line: formatted from the run's reports (in the process), and drawn by the program on
// a terminal (a pseudo-terminal as its standard error) while its status lines go to standard output as always.
#include "app/progress_line.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
// GCC 12 with the sanitizers warns of an uninitialised std::function inside <regex> (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

using Clock = CProgressLine::Clock;

TEST(ProgressLineTest, FormatsSizesAndDurations)
{
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0 B"},        {1023, "1023 B"},        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"}, {10u << 20, "10.0 MiB"}, {(5ull << 30) / 2, "2.5 GiB"}};
    for (const auto& [nBytes, pszText] : sizes)
    {
        EXPECT_EQ(CProgressLine::FormatBytes(nBytes), pszText) << nBytes;
    }
    const std::pair<int, const char*> durations[] = {{0, "0:00"}, {7, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}};
    for (const auto& [nSeconds, pszText] : durations)
    {
        EXPECT_EQ(CProgressLine::FormatDuration(std::chrono::seconds(nSeconds)), pszText) << nSeconds;
    }
}

// The bar and percentage follow the whole run, not the current file: a run at its 3rd file of 4 with that
// file half done is 62%, however full the file's own step is.
TEST(ProgressLineTest, TheBarIsTheWholeRunsAndSpeedAndTimeLeftComeOnceSettled)
{
    const Clock::time_point t0 = Clock::now();
    CProgressLine line({1000, 2000}, t0);
    EXPECT_EQ(line.Update(t0, 0, 4, 0.0, {1000, 2000}), "[....................]   0%  0/4 files  0 B of 0 B");
    EXPECT_EQ(line.Update(t0 + 1s, 3, 4, 0.5, {1000 + 512, 2000 + 4096}),
              "[############........]  62%  2/4 files  512 B of 4.0 KiB");
    // The file's next step starts its bar again: the run's share stays where it was.
    EXPECT_EQ(line.Update(t0 + 1s, 3, 4, 0.1, {1000 + 512, 2000 + 4096}),
              "[############........]  62%  2/4 files  512 B of 4.0 KiB");
    // Not settled yet at 2 s: no speed, no time left, although there was progress. A file whose step is complete
    // is not done yet (unpacking follows its download).
    EXPECT_EQ(line.Update(t0 + 2s, 3, 4, 1.0, {1000 + 1024, 2000 + 4096}),
              "[###############.....]  75%  2/4 files  1.0 KiB of 4.0 KiB");
    // At 4 s, over the samples since 0 s: 2 KiB in 4 s, and 3.25 files of work in 4 s for the 0.75 left.
    EXPECT_EQ(line.Update(t0 + 4s, 4, 4, 0.25, {1000 + 2048, 2000 + 8192}),
              "[################....]  81%  3/4 files  2.0 KiB of 8.0 KiB  512 B/s  0:01 left");
    EXPECT_EQ(line.StepPart(), "[################....]  81%  3/4 files");
    // The last file's step complete: every file done.
    EXPECT_TRUE(line.Update(t0 + 5s, 4, 4, 1.0, {1000 + 2048, 2000 + 8192})
                    .starts_with("[####################] 100%  4/4 files  2.0 KiB of 8.0 KiB"));
}

// The speed is that of the last few seconds, not of the whole run.
TEST(ProgressLineTest, TheSpeedIsTakenOverTheLastSeconds)
{
    const Clock::time_point t0 = Clock::now();
    CProgressLine line({}, t0);
    uint64_t nReceived = 0;
    // 10 s at 100 KiB/s, then 10 s at 10 KiB/s, a sample every 100 ms.
    for (int i = 1; i <= 200; ++i)
    {
        nReceived += i <= 100 ? 10240 : 1024;
        line.Update(t0 + i * 100ms, 1, 2, 0.0, {nReceived, 1 << 30});
    }
    const std::string strLine = line.Update(t0 + 20s, 1, 2, 0.0, {nReceived, 1 << 30});
    EXPECT_NE(strLine.find("  10.0 KiB/s"), std::string::npos) << strLine;
    // No progress over the files in the window: no time left.
    EXPECT_EQ(strLine.find("left"), std::string::npos) << strLine;
}

// What a program wrote to a pseudo-terminal as its standard error while its standard output went to a file.
struct CTerminalRun
{
    int nStatus = -1;
    std::string strTerminal;
    std::string strOut;
};

CTerminalRun RunOnTerminal(const fs::path& folder, const std::vector<std::string>& args)
{
    CTerminalRun run;
    int fdMaster = -1;
    int fdSlave = -1;
    if (::openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr) != 0)
    {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return run;
    }
    const fs::path out = folder.string() + ".out";
    std::vector<std::string> argStrings = {VARNHOLT_PROGRAM};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& strArg : argStrings)
    {
        argv.push_back(strArg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int fdIn = ::open("/dev/null", O_RDONLY);
        const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fdIn < 0 || fdOut < 0 || ::chdir(folder.c_str()) != 0)
        {
            ::_exit(127);
        }
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdSlave, 2);
        ::close(fdMaster);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fdSlave);
    // The terminal's output until the program has ended and closed its side (then reading fails with EIO).
    char buffer[4096];
    for (;;)
    {
        const ssize_t nRead = ::read(fdMaster, buffer, sizeof buffer);
        if (nRead > 0)
        {
            run.strTerminal.append(buffer, static_cast<std::size_t>(nRead));
            continue;
        }
        if (nRead < 0 && errno == EINTR)
        {
            continue;
        }
        break;
    }
    ::close(fdMaster);
    int nWait = 0;
    ::waitpid(pid, &nWait, 0);
    run.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
    run.strOut = ReadFile(out);
    return run;
}

// A run long enough for speed and time left to show (a limit of 512 KiB/s on ~2.6 MiB of archives): on the
// terminal its progress line, redrawn in place and cleared at the end; on standard output the same status lines
// as a run whose standard error is no terminal.
TEST(ConsoleProgressTest, ATerminalShowsFilesBytesSpeedAndTimeLeftAndStdoutIsUnchanged)
{
    TempDir root;
    const fs::path mirror = root / "www/mirror";
    for (int i = 0; i < 8; ++i)
    {
        WriteFile(mirror / ("data/part" + std::to_string(i) + ".bin"), RandomBytes(320 * 1024, 60 + i));
    }
    WriteFile(mirror / "readme.txt", "hello\n");
    const ProgramResult pack = RunProgram(mirror, {"-console", "-pack", "-delete"});
    ASSERT_EQ(pack.nStatus, 0) << pack.strErr;
    NginxServer server(root / "www");
    ASSERT_TRUE(server.IsRunning());
    const std::vector<std::string> args = {"-console", "-mirror:" + server.Host() + "/mirror", "-rate:512",
                                           "-connections:2"};

    fs::create_directories(root / "plain");
    const ProgramResult plain = RunProgram(root / "plain", args);
    ASSERT_EQ(plain.nStatus, 0) << plain.strErr;
    EXPECT_EQ(plain.strErr, "");

    fs::create_directories(root / "tty");
    const CTerminalRun run = RunOnTerminal(root / "tty", args);
    ASSERT_EQ(run.nStatus, 0) << run.strTerminal;
    EXPECT_EQ(run.strOut, plain.strOut);
    EXPECT_EQ(TreeContents(root / "tty"), TreeContents(root / "plain"));

    // Each drawing starts at the line's beginning and clears what a longer one left; the last one only clears.
    // Until the manifest is read the run has 0 files.
    ASSERT_TRUE(run.strTerminal.ends_with("\r\033[K")) << run.strTerminal;
    const std::regex drawn(R"(\[[#.]{20}\] +(\d+)%  (\d+)/[09] files  [0-9.]+ (B|KiB|MiB) of [0-9.]+ (B|KiB|MiB))"
                           R"((  [0-9.]+ (B|KiB|MiB)/s(  \d+:\d\d left)?)?)");
    std::size_t nLines = 0;
    bool bSpeed = false;
    bool bLeft = false;
    int nLastPercent = 0;
    std::size_t nStart = 0;
    while ((nStart = run.strTerminal.find('\r', nStart)) != std::string::npos)
    {
        const std::size_t nEnd = run.strTerminal.find("\033[K", nStart);
        ASSERT_NE(nEnd, std::string::npos);
        const std::string strLine = run.strTerminal.substr(nStart + 1, nEnd - nStart - 1);
        nStart = nEnd;
        if (strLine.empty())
        {
            continue;
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(strLine, match, drawn)) << strLine;
        ++nLines;
        const int nPercent = std::stoi(match[1]);
        EXPECT_GE(nPercent, nLastPercent) << strLine;
        nLastPercent = nPercent;
        bSpeed = bSpeed || match[5].matched;
        bLeft = bLeft || match[7].matched;
    }
    EXPECT_GT(nLines, 5u);
    EXPECT_TRUE(bSpeed) << run.strTerminal;
    EXPECT_TRUE(bLeft) << run.strTerminal;
}

} // namespace
