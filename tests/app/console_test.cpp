#include "app/console_main.h"

#include "app/command_line.h"
#include "app/console_view.h"

#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kClosing = "All files have been updated, hope you have fun.";

// ---- Switches, in the process ----

struct OptionsCase
{
    const char* pszArguments;
    bool bOk;
    bool bPack;
    bool bDelete;
    bool bPlay;
    int nMirror; // -1: none
    const char* pszMirrorHost;
};

class ConsoleOptionsTest : public ::testing::TestWithParam<OptionsCase>
{
};

TEST_P(ConsoleOptionsTest, ReadsTheSwitches)
{
    const OptionsCase& c = GetParam();
    const CCommandLine cmdLine(c.pszArguments, false);
    CConsoleOptions options;
    std::string strError;
    ASSERT_EQ(ParseConsoleOptions(cmdLine, options, strError), c.bOk) << c.pszArguments << ": " << strError;
    if (!c.bOk)
    {
        EXPECT_FALSE(strError.empty());
        return;
    }
    EXPECT_EQ(options.bPack, c.bPack);
    EXPECT_EQ(options.bDelete, c.bDelete);
    EXPECT_EQ(options.bPlay, c.bPlay);
    EXPECT_EQ(options.nMirror.value_or(-1), c.nMirror);
    EXPECT_EQ(options.strMirrorHost, c.pszMirrorHost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleOptionsTest,
    ::testing::Values(OptionsCase{"-console", true, false, false, false, -1, ""},
                      OptionsCase{"-CONSOLE /Pack -Delete", true, true, true, false, -1, ""},
                      OptionsCase{"-console -pack:yes", true, true, false, false, -1, ""},
                      OptionsCase{"-console -play -mirror:2", true, false, false, true, 2, ""},
                      OptionsCase{"-console -mirror:127.0.0.1:8080/m", true, false, false, false, -1,
                                  "127.0.0.1:8080/m"},
                      OptionsCase{"-console -server:x.example -mirror:0", true, false, false, false, 0, ""},
                      OptionsCase{"-console -bogus", false, false, false, false, -1, ""},
                      OptionsCase{"-console -pack-delete", false, false, false, false, -1, ""},
                      OptionsCase{"-console -mirror:", false, false, false, false, -1, ""},
                      OptionsCase{"-console -mirror:\"a b\"", false, false, false, false, -1, ""},
                      OptionsCase{"-console -mirror:99999999999", false, false, false, false, -1, ""},
                      OptionsCase{"-console -delete", false, false, false, false, -1, ""},
                      OptionsCase{"-console -pack -play", false, false, false, false, -1, ""},
                      OptionsCase{"-console -pack -mirror:1", false, false, false, false, -1, ""}));

// ---- The console view ----

TEST(ConsoleViewTest, PrintsEveryStatusLineInOrderAndNoBarWhenNotATerminal)
{
    TempDir folder;
    FILE* pOut = std::fopen((folder / "out.txt").c_str(), "w+");
    FILE* pErr = std::fopen((folder / "err.txt").c_str(), "w+");
    ASSERT_TRUE(pOut != nullptr && pErr != nullptr);
    {
        CConsoleView view({"a", "b"}, 1, true, pOut, pErr);
        EXPECT_EQ(view.GetMirrorSelection(), 1);
        EXPECT_EQ(view.GetMirrors(), (MirrorList{"a", "b"}));
        EXPECT_TRUE(view.GetDeleteAfterPack());
        // Lines from several threads at once each arrive whole.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back(
                [&view, t]()
                {
                    for (int i = 0; i < 200; ++i)
                    {
                        view.SetProgressRange(CMainWindowView::Bar::File, 1000);
                        view.SetProgressPos(CMainWindowView::Bar::File, static_cast<uint64_t>(i));
                        view.SetStatus("thread " + std::to_string(t) + " line " + std::to_string(i));
                    }
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_FALSE(view.IsPlayState());
        view.ShowPlayState();
        EXPECT_TRUE(view.IsPlayState());
    }
    std::fclose(pOut);
    std::fclose(pErr);
    const std::string strOut = ReadFile(folder / "out.txt");
    std::vector<int> nextOf(4, 0);
    std::size_t nStart = 0;
    int nLines = 0;
    while (nStart < strOut.size())
    {
        const std::size_t nEnd = strOut.find('\n', nStart);
        ASSERT_NE(nEnd, std::string::npos);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(strOut.substr(nStart, nEnd - nStart).c_str(), "thread %d line %d", &t, &i), 2);
        ASSERT_TRUE(t >= 0 && t < 4);
        EXPECT_EQ(i, nextOf[t]++);
        ++nLines;
        nStart = nEnd + 1;
    }
    EXPECT_EQ(nLines, 800);
    EXPECT_EQ(ReadFile(folder / "err.txt"), "");
}

TEST(ConsoleViewTest, DrawsTheBarOnlyWhenAskedAndClearsItBeforeALine)
{
    TempDir folder;
    FILE* pOut = std::fopen((folder / "out.txt").c_str(), "w+");
    FILE* pErr = std::fopen((folder / "err.txt").c_str(), "w+");
    ASSERT_TRUE(pOut != nullptr && pErr != nullptr);
    {
        CConsoleView view({}, -1, false, pOut, pErr, CConsoleView::Progress::Always);
        view.SetProgressRange(CMainWindowView::Bar::Total, 4);
        view.SetProgressPos(CMainWindowView::Bar::Total, 2);
        view.SetProgressRange(CMainWindowView::Bar::File, 200);
        view.SetProgressPos(CMainWindowView::Bar::File, 100);
        view.SetProgressPos(CMainWindowView::Bar::File, 101); // same percent: not drawn again
        view.SetStatus("a line");
        view.ClearProgress();
    }
    std::fclose(pOut);
    std::fclose(pErr);
    EXPECT_EQ(ReadFile(folder / "out.txt"), "a line\n");
    const std::string strErr = ReadFile(folder / "err.txt");
    EXPECT_NE(strErr.find("2/4 [###############...............] 50%"), std::string::npos) << strErr;
    // Drawn at 100 of 200, not again at 101 (same percent), and once more below the line.
    std::size_t nDrawn = 0;
    for (std::size_t n = strErr.find("2/4 [#"); n != std::string::npos; n = strErr.find("2/4 [#", n + 1))
    {
        ++nDrawn;
    }
    EXPECT_EQ(nDrawn, 2u) << strErr;
    EXPECT_TRUE(strErr.ends_with("\r\033[K")) << strErr;
}

// ---- The program itself ----

struct ProgramResult
{
    int nStatus = -1; // exit status, or 128 + signal
    std::string strOut;
    std::string strErr;
};

// Starts the program in folder with the given arguments; stdout and stderr go to files in the folder's parent.
class CProgram
{
public:
    CProgram(const fs::path& folder, const std::vector<std::string>& args, const fs::path& program = VARNHOLT_PROGRAM)
        : m_out(folder.parent_path() / (folder.filename().string() + ".out")),
          m_err(folder.parent_path() / (folder.filename().string() + ".err"))
    {
        std::vector<std::string> argvStrings = {program.string()};
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argvStrings)
        {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0)
        {
            const int fdOut = ::open(m_out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            const int fdErr = ::open(m_err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            const int fdIn = ::open("/dev/null", O_RDONLY);
            if (fdOut < 0 || fdErr < 0 || fdIn < 0 || ::chdir(folder.c_str()) != 0)
            {
                ::_exit(126);
            }
            ::dup2(fdIn, 0);
            ::dup2(fdOut, 1);
            ::dup2(fdErr, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }

    std::string Out() const { return ReadFile(m_out); }

    void Signal(int nSignal) { ::kill(m_pid, nSignal); }

    ProgramResult Wait()
    {
        ProgramResult result;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid)
        {
            result.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        m_pid = -1;
        result.strOut = ReadFile(m_out);
        result.strErr = ReadFile(m_err);
        return result;
    }

    ~CProgram()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
};

ProgramResult RunProgram(const fs::path& folder, const std::vector<std::string>& args,
                         const fs::path& program = VARNHOLT_PROGRAM)
{
    CProgram process(folder, args, program);
    return process.Wait();
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    while (nStart < strText.size())
    {
        const std::size_t nEnd = strText.find('\n', nStart);
        lines.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd == std::string::npos ? strText.size() : nEnd + 1;
    }
    return lines;
}

struct BadUseCase
{
    const char* pszName;
    std::vector<std::string> args;
    const char* pszIni; // updater.ini, or null
};

void PrintTo(const BadUseCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ConsoleBadUseTest : public ::testing::TestWithParam<BadUseCase>
{
};

TEST_P(ConsoleBadUseTest, ExitsWithTwoAndAMessageBeforeAnyRun)
{
    TempDir root;
    fs::create_directories(root / "install");
    if (GetParam().pszIni != nullptr)
    {
        WriteFile(root / "install/updater.ini", GetParam().pszIni);
    }
    const ProgramResult result = RunProgram(root / "install", GetParam().args);
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
    EXPECT_NE(result.strErr, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleBadUseTest,
                         ::testing::Values(BadUseCase{"UnknownSwitch", {"-console", "-bogus"}, nullptr},
                                           BadUseCase{"EmptyServer", {"-console", "-server:"}, nullptr},
                                           BadUseCase{"EmptyMirror", {"-console", "-mirror:"}, nullptr},
                                           BadUseCase{"MirrorWithSpace", {"-console", "-mirror:a b"}, nullptr},
                                           BadUseCase{"DeleteWithoutPack", {"-console", "-delete"}, nullptr},
                                           BadUseCase{"PackAndPlay", {"-console", "-pack", "-play"}, nullptr},
                                           BadUseCase{"MalformedIni", {"-console"}, "this is not a setting\n"},
                                           BadUseCase{"EmptyIniValue", {"-console"}, "server=\n"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A published client on nginx: www/mirror holds what the pack run wrote, www/varnholt/updates/mirror.dat
// names that mirror.
class ConsoleProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_client = {
            {"Kelvorn.ini", "[game]\n"},
            {"data/a.bin", RandomBytes(150000, 1)},
            {"data/sub/b.txt", "bbb"},
            {"empty.txt", ""},
        };
    }

    // Packs the client with the program itself, with -delete, into www/mirror.
    void Publish(bool bWithGame)
    {
        for (const auto& [strPath, strContent] : m_client)
        {
            WriteFile(m_www / "mirror" / strPath, strContent);
        }
        if (bWithGame)
        {
            WriteFile(m_www / "mirror/system/kelvorn.exe", "#!/bin/sh\necho \"$PWD\" > played.txt\n");
        }
        const ProgramResult pack = RunProgram(m_www / "mirror", {"-console", "-pack", "-delete"});
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        ASSERT_EQ(Lines(pack.strOut).back(), kClosing);
        m_pServer = std::make_unique<NginxServer>(m_www);
        WriteFile(m_www / "varnholt/updates/mirror.dat",
                  "127.0.0.1:1 Dead mirror\n" + m_pServer->Host() + "/mirror Test mirror\n");
        fs::create_directories(m_install);
    }

    TempDir m_root;
    fs::path m_www = m_root / "www";
    fs::path m_install = m_root / "install";
    std::map<std::string, std::string> m_client;
    std::unique_ptr<NginxServer> m_pServer;
};

TEST_F(ConsoleProgramTest, UpdatesFromTheChosenMirrorAndPlays)
{
    Publish(true);
    WriteFile(m_install / "data/sub/b.txt", "old");
    const ProgramResult result =
        RunProgram(m_install, {"-console", "-server:" + m_pServer->Host(), "-mirror:1", "-play"});
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    EXPECT_EQ(Lines(result.strOut),
              (std::vector<std::string>{
                  "Downloading update information", "Verifying: Kelvorn.ini", "Downloading: Kelvorn.ini",
                  "Unpacking: Kelvorn.ini", "Verifying: data\\a.bin", "Downloading: data\\a.bin",
                  "Unpacking: data\\a.bin", "Verifying: data\\sub\\b.txt", "Downloading: data\\sub\\b.txt",
                  "Unpacking: data\\sub\\b.txt", "Verifying: empty.txt", "Verifying: system\\kelvorn.exe",
                  "Downloading: system\\kelvorn.exe", "Unpacking: system\\kelvorn.exe", kClosing}));
    for (const auto& [strPath, strContent] : m_client)
    {
        if (!strContent.empty())
        {
            EXPECT_EQ(ReadFile(m_install / strPath), strContent) << strPath;
        }
    }
    // The stand-in game runs in the install folder.
    ASSERT_TRUE(WaitUntil([&]() { return !ReadFile(m_install / "played.txt").empty(); }));
    EXPECT_EQ(ReadFile(m_install / "played.txt"), fs::canonical(m_install).string() + "\n");
}

TEST_F(ConsoleProgramTest, TheServerCanComeFromUpdaterIniAndTheMirrorFromTheSwitch)
{
    Publish(false);
    WriteFile(m_install / "updater.ini", "[updater]\nserver=" + m_pServer->Host() + "\n");
    // Mirror 0 of the list is dead; a host given as -mirror skips the list.
    const ProgramResult dead = RunProgram(m_install, {"-console"});
    EXPECT_EQ(dead.nStatus, 1);
    EXPECT_EQ(Lines(dead.strOut),
              (std::vector<std::string>{"Downloading update information", "Error downloading update information"}));

    const ProgramResult direct = RunProgram(m_install, {"-console", "-mirror:" + m_pServer->Host() + "/mirror"});
    EXPECT_EQ(direct.nStatus, 0) << direct.strOut << direct.strErr;
    EXPECT_EQ(Lines(direct.strOut).back(), kClosing);
    EXPECT_EQ(ReadFile(m_install / "data/a.bin"), m_client["data/a.bin"]);
}

TEST_F(ConsoleProgramTest, AClientThatCannotBeLaunchedIsReported)
{
    Publish(false);
    const ProgramResult result =
        RunProgram(m_install, {"-console", "-server:" + m_pServer->Host(), "-mirror:1", "-play"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(Lines(result.strOut).back(), kClosing);
    EXPECT_TRUE(result.strErr.starts_with("Could not launch Kelvorn client !\n")) << result.strErr;
}

TEST_F(ConsoleProgramTest, NoMirrorListEndsWithTheInformationError)
{
    fs::create_directories(m_install);
    const ProgramResult result =
        RunProgram(m_install, {"-console", "-server:127.0.0.1:" + std::to_string(FindFreePort())});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.strOut, "Error downloading update information\n");
    EXPECT_NE(result.strErr.find("mirror"), std::string::npos) << result.strErr;
}

TEST(ConsolePackTest, PacksTheFolderButNotTheRunningProgram)
{
    TempDir root;
    WriteFile(root / "client/a.txt", "a");
    WriteFile(root / "client/bad name.txt", "x");
    // The program runs from inside the folder under a name of its own.
    fs::create_directories(root / "client/tools");
    fs::copy_file(VARNHOLT_PROGRAM, root / "client/tools/publisher");

    const ProgramResult refused = RunProgram(root / "client", {"-console", "-pack"}, root / "client/tools/publisher");
    EXPECT_EQ(refused.nStatus, 1);
    EXPECT_EQ(refused.strOut, "Error packing: bad name.txt\n");
    fs::remove(root / "client/bad name.txt");

    const ProgramResult packed = RunProgram(root / "client", {"-console", "-pack"}, root / "client/tools/publisher");
    EXPECT_EQ(packed.nStatus, 0) << packed.strErr;
    EXPECT_EQ(packed.strOut, std::string("Packing: a.txt\n") + kClosing + "\n");
    EXPECT_FALSE(fs::exists(root / "client/tools/publisher.pack"));
    EXPECT_EQ(ReadFile(root / "client/patch.dat"), "0x61\ta.txt\n");
}

// A publisher who ships the program under another name sees that name: every request names the program by the
// file it runs from, without the extension.
TEST(ConsoleProgramNameTest, TheUserAgentIsTheNameTheProgramRunsUnder)
{
    struct NameCase
    {
        const char* pszFile; // the copy's file name; null: the program as built
        const char* pszAgent;
    };
    const NameCase cases[] = {
        {nullptr, "ZentorUpdate"},
        {"Varnholt Patcher.exe", "Varnholt Patcher"},
        {"kelvorn-updater", "kelvorn-updater"},
    };
    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.pszAgent);
        TempDir root;
        fs::create_directories(root / "install");
        fs::path program = VARNHOLT_PROGRAM;
        if (c.pszFile != nullptr)
        {
            program = root / c.pszFile;
            fs::copy_file(VARNHOLT_PROGRAM, program);
        }
        FaultServer server({FaultReply{ResponseHead(404, 0)}});
        const ProgramResult result = RunProgram(root / "install", {"-console", "-server:" + server.Host()}, program);
        server.Finish();
        EXPECT_EQ(result.nStatus, 1) << result.strOut << result.strErr;
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("GET /varnholt/updates/mirror.dat ", 0), 0u) << requests[0];
        EXPECT_NE(requests[0].find("\r\nUser-Agent: " + std::string(c.pszAgent) + "\r\n"), std::string::npos)
            << requests[0];
    }
}

// Takes the display variables out of the environment until destruction, so a started program finds no display.
class CScopedNoDisplay
{
public:
    CScopedNoDisplay()
    {
        for (const char* pszName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        {
            if (const char* pszValue = std::getenv(pszName))
            {
                m_saved.emplace_back(pszName, pszValue);
            }
            ::unsetenv(pszName);
        }
    }
    ~CScopedNoDisplay()
    {
        for (const auto& [strName, strValue] : m_saved)
        {
            ::setenv(strName.c_str(), strValue.c_str(), 1);
        }
    }
    CScopedNoDisplay(const CScopedNoDisplay&) = delete;
    CScopedNoDisplay& operator=(const CScopedNoDisplay&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

struct NoDisplayCase
{
    const char* pszName;
    std::vector<std::string> args;
    bool bInClient; // started in a complete client (the publisher's folder), else in a stale install
};

void PrintTo(const NoDisplayCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class NoDisplayTest : public ConsoleProgramTest, public ::testing::WithParamInterface<NoDisplayCase>
{
};

// Start in the window is a person's decision: without a display (and without -console) nothing may run. Each
// folder is one the same start with -console would change: a stale install with a live mirror, or a client to
// pack.
TEST_P(NoDisplayTest, RefusesWithTheUsageStatusAndTouchesNothing)
{
    Publish(false);
    WriteFile(m_www / "varnholt/updates/mirror.dat", m_pServer->Host() + "/mirror Test mirror\n");
    WriteFile(m_install / "updater.ini", "server=" + m_pServer->Host() + "\n");
    WriteFile(m_install / "data/sub/b.txt", "old");
    const fs::path client = m_root / "client";
    for (const auto& [strPath, strContent] : m_client)
    {
        WriteFile(client / strPath, strContent);
    }
    const fs::path folder = GetParam().bInClient ? client : m_install;
    const std::map<std::string, std::string> before = TreeContents(folder);
    const std::set<std::string> listingBefore = TreeListing(folder);

    ProgramResult result;
    {
        CScopedNoDisplay noDisplay;
        result = RunProgram(folder, GetParam().args);
    }
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
    // One line: either there is no display, or the build has no window at all; and what runs without one.
    EXPECT_EQ(Lines(result.strErr).size(), 1u) << result.strErr;
    EXPECT_TRUE(result.strErr.find("no display") != std::string::npos ||
                result.strErr.find("without the window") != std::string::npos)
        << result.strErr;
    EXPECT_NE(result.strErr.find("-console"), std::string::npos) << result.strErr;
    EXPECT_EQ(TreeContents(folder), before);
    EXPECT_EQ(TreeListing(folder), listingBefore);

    // The same folder with -console is changed: the refusal above is what kept it as it was.
    std::vector<std::string> console = {"-console"};
    console.insert(console.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramResult run = RunProgram(folder, console);
    EXPECT_EQ(run.nStatus, 0) << run.strOut << run.strErr;
    EXPECT_NE(TreeContents(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplayTest,
                         ::testing::Values(NoDisplayCase{"Update", {}, false}, NoDisplayCase{"Pack", {"-pack"}, true},
                                           NoDisplayCase{"PackDelete", {"-pack", "-delete"}, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// An HTTP server that sends the start of an archive and then nothing more, until it is destroyed.
class CStallingServer
{
public:
    CStallingServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        {
            throw std::runtime_error("cannot listen");
        }
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this]() { Serve(); });
    }

    ~CStallingServer()
    {
        m_bStop.store(true);
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    bool Stalling() const { return m_bStalling.load(); }

private:
    void Serve()
    {
        while (!m_bStop.load())
        {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                continue;
            }
            std::string strRequest;
            char buffer[1024];
            while (strRequest.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                {
                    break;
                }
                strRequest.append(buffer, static_cast<std::size_t>(n));
            }
            std::string strBody;
            std::size_t nLength = 0;
            if (strRequest.rfind("GET /varnholt/updates/mirror.dat ", 0) == 0)
            {
                strBody = Host() + " Stalling mirror\n";
            }
            else if (strRequest.rfind("GET /patch.dat ", 0) == 0)
            {
                strBody = "0x1\tbig.bin\n";
            }
            else
            {
                strBody = std::string(4096, 'z');
                nLength = 10000000;
            }
            const std::string strHead =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(nLength != 0 ? nLength : strBody.size()) +
                "\r\nConnection: close\r\n\r\n";
            const std::string strReply = strHead + strBody;
            ::send(fd, strReply.data(), strReply.size(), MSG_NOSIGNAL);
            if (nLength != 0)
            {
                m_bStalling.store(true);
                while (!m_bStop.load())
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::close(fd);
        }
    }

    int m_fd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bStalling{false};
    std::thread m_thread;
};

TEST(ConsoleSignalTest, InterruptStopsARunMidTransferAndWritesNoClientFile)
{
    TempDir root;
    fs::create_directories(root / "install");
    CStallingServer server;
    CProgram program(root / "install", {"-console", "-server:" + server.Host()});
    ASSERT_TRUE(WaitUntil(
        [&]() { return server.Stalling() && program.Out().find("Downloading: big.bin") != std::string::npos; }));
    program.Signal(SIGINT);
    const ProgramResult result = program.Wait();
    EXPECT_EQ(result.nStatus, 128 + SIGINT);
    EXPECT_EQ(Lines(result.strOut), (std::vector<std::string>{"Downloading update information", "Verifying: big.bin",
                                                              "Downloading: big.bin"}));
    EXPECT_FALSE(fs::exists(root / "install/big.bin"));
}

} // namespace
