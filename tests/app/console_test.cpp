/*
 * Tests the console front end at three levels: the switch parser called directly, the console view
 * writing to two ordinary files, and the built program run as a child process in temporary
 * folders. The program tests judge a run by its exit status, the exact lines on standard output,
 * the reason on standard error and what the folder holds afterwards. Their usual fixture packs a
 * small client with the program itself and serves the result with nginx; a hand-written server
 * stands in where a transfer must hang. Signal and lock tests first wait for a visible state, such
 * as a partial archive, before they act, so they do not depend on timing.
 */
#include "app/console_main.h"

#include "app/command_line.h"
#include "app/console_view.h"
#include "app/folder_guard.h"
#include "update/files/atomic_file.h"
#include "update/files/folder_lock.h"
#include "update/run/worker.h"

#include "support/fault_server.h"
#include "support/loopback_listener.h"
#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// ---- Switches, in the process ----

struct OptionsCase
{
    const char* pszArguments;
    // When false, the remaining expectations of the row are not looked at; only a non-empty error
    // text is required.
    bool bOk;
    bool bPack;
    bool bDelete;
    bool bPlay;
    int nMirror; // -1: none
    const char* pszMirrorHost;
    // The defaults let rows that do not concern these two fields leave them out, which is why they
    // stand last.
    const char* pszKeygenFile = "";
    std::vector<std::string> previousFolders = {};
};

class ConsoleOptionsTest : public ::testing::TestWithParam<OptionsCase>
{
};

// Parses one command line. A refusal must come with an error text, after which the options are not
// examined; on success every option in the row is compared, so a switch that sets something it
// should not is noticed too.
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
    // An absent index is mapped to -1 so that it can be compared with the row; no accepted row
    // uses -1 as a real index.
    EXPECT_EQ(options.nMirror.value_or(-1), c.nMirror);
    EXPECT_EQ(options.strMirrorHost, c.pszMirrorHost);
    EXPECT_EQ(options.strKeygenFile, c.pszKeygenFile);
    EXPECT_EQ(options.previousFolders, c.previousFolders);
}

// A -mirror value made of digits is an index and anything else a host, but 99999999999 is refused
// and not taken for a host name. Switch names match in any case, with - or /. Quotes keep a space
// inside a value, and repeated -previous switches add up in the order given. Many of the refused
// rows pair switches that are valid on their own but belong to different kinds of run.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleOptionsTest,
    ::testing::Values(
        OptionsCase{"-console", true, false, false, false, -1, ""},
        OptionsCase{"-CONSOLE /Pack -Delete", true, true, true, false, -1, ""},
        OptionsCase{"-console -pack:yes", true, true, false, false, -1, ""},
        OptionsCase{"-console -play -mirror:2", true, false, false, true, 2, ""},
        OptionsCase{"-console -mirror:127.0.0.1:8080/m", true, false, false, false, -1, "127.0.0.1:8080/m"},
        OptionsCase{"-console -server:x.example -mirror:0", true, false, false, false, 0, ""},
        OptionsCase{"-console -bogus", false, false, false, false, -1, ""},
        OptionsCase{"-console -pack-delete", false, false, false, false, -1, ""},
        OptionsCase{"-console -mirror:", false, false, false, false, -1, ""},
        OptionsCase{"-console -mirror:\"a b\"", false, false, false, false, -1, ""},
        OptionsCase{"-console -mirror:99999999999", false, false, false, false, -1, ""},
        OptionsCase{"-console -delete", false, false, false, false, -1, ""},
        OptionsCase{"-console -pack -play", false, false, false, false, -1, ""},
        OptionsCase{"-console -pack -mirror:1", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:release.key", true, false, false, false, -1, "", "release.key"},
        OptionsCase{"-console -KEYGEN:\"my keys/a b\"", true, false, false, false, -1, "", "my keys/a b"},
        OptionsCase{"-console -keygen", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:k -pack", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:k -mirror:0", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:k -play", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:k -server:x.example", false, false, false, false, -1, ""},
        OptionsCase{"-console -rate:2048 -mirror:1", true, false, false, false, 1, ""},
        OptionsCase{"-console -pack -rate:5", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:k -rate:5", false, false, false, false, -1, ""},
        OptionsCase{
            "-console -pack -previous:r2 -previous:\"r 1\"", true, true, false, false, -1, "", "", {"r2", "r 1"}},
        OptionsCase{"-console -previous:r2", false, false, false, false, -1, ""},
        OptionsCase{"-console -pack -previous:", false, false, false, false, -1, ""},
        OptionsCase{"-console -pack -previous", false, false, false, false, -1, ""},
        OptionsCase{"-console -keygen:k -previous:r2", false, false, false, false, -1, ""}));

// ---- The console view ----

TEST(ConsoleViewTest, PrintsEveryStatusLineInOrderAndNoBarWhenNotATerminal)
{
    // Ordinary files take the place of the two streams, so standard error is not a terminal here.
    TempDir folder;
    FILE* pOut = std::fopen((folder / "out.txt").c_str(), "w+");
    FILE* pErr = std::fopen((folder / "err.txt").c_str(), "w+");
    ASSERT_TRUE(pOut != nullptr && pErr != nullptr);
    {
        // The view lives in its own block: it writes to both files and must be gone before they
        // are closed.
        CConsoleView view({"a", "b"}, 1, true, pOut, pErr);
        EXPECT_EQ(view.GetMirrorSelection(), 1);
        EXPECT_EQ(view.GetMirrors(), (MirrorList{"a", "b"}));
        EXPECT_TRUE(view.GetDeleteAfterPack());
        // Lines from several threads at once each arrive whole.
        std::vector<std::thread> threads;
        // Four threads with 200 lines each give the 800 lines counted below.
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back(
                [&view, t]()
                {
                    for (int i = 0; i < 200; ++i)
                    {
                        // The progress calls are mixed in to give the view reason to draw; the
                        // empty err.txt at the end shows that it did not.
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
    // Read only after fclose, which flushes what the streams still hold in their buffers.
    const std::string strOut = ReadFile(folder / "out.txt");
    // The next line number expected from each thread. Threads may interleave freely, but the lines
    // of one thread must keep their order, without gaps or repeats.
    std::vector<int> nextOf(4, 0);
    std::size_t nStart = 0;
    int nLines = 0;
    while (nStart < strOut.size())
    {
        const std::size_t nEnd = strOut.find('\n', nStart);
        ASSERT_NE(nEnd, std::string::npos);
        int t = -1, i = -1;
        // Both numbers must be found in every line; one that lost its beginning to another thread
        // fails here.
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
        // Progress::Always makes the view draw although standard error is a file.
        CConsoleView view({}, -1, false, pOut, pErr, CConsoleView::Progress::Always);
        // The total bar counts files from 1, so position 2 of 4 means one file is done and the
        // second is under way. With that file half through, the share is (1 + 0.5) / 4 = 37.5%,
        // shown as 37% and 7 of 20 marks.
        view.SetProgressRange(CMainWindowView::Bar::Total, 4);
        view.SetProgressPos(CMainWindowView::Bar::Total, 2);
        view.SetProgressRange(CMainWindowView::Bar::File, 200);
        view.SetProgressPos(CMainWindowView::Bar::File, 100);
        // At 101 of 200 the share is (1 + 0.505) / 4 = 37.6%, still 37%.
        view.SetProgressPos(CMainWindowView::Bar::File, 101); // same percent: not drawn again
        view.SetStatus("a line");
        view.ClearProgress();
    }
    std::fclose(pOut);
    std::fclose(pErr);
    EXPECT_EQ(ReadFile(folder / "out.txt"), "a line\n");
    const std::string strErr = ReadFile(folder / "err.txt");
    // The run's share: the 2nd file of 4, half through its step.
    const std::string strExpected = "[#######.............]  37%  1/4 files";
    EXPECT_NE(strErr.find(strExpected), std::string::npos) << strErr;
    // Drawn at 100 of 200, not again at 101 (same percent), and once more below the line.
    std::size_t nDrawn = 0;
    // Searching on from n + 1 finds each later drawing, as the view draws over a line on the
    // terminal but the file keeps every copy.
    for (std::size_t n = strErr.find(strExpected); n != std::string::npos; n = strErr.find(strExpected, n + 1))
    {
        ++nDrawn;
    }
    EXPECT_EQ(nDrawn, 2u) << strErr;
    // Carriage return and erase to the end of the line: ClearProgress leaves no bar behind.
    EXPECT_TRUE(strErr.ends_with("\r\033[K")) << strErr;
}

// The status line goes to standard output and the reason to standard error. A bar is drawn first,
// because without one there would be nothing for the detail to collide with.
TEST(ConsoleViewTest, AnErrorDetailIsASecondLineOnStandardError)
{
    TempDir folder;
    FILE* pOut = std::fopen((folder / "out.txt").c_str(), "w+");
    FILE* pErr = std::fopen((folder / "err.txt").c_str(), "w+");
    ASSERT_TRUE(pOut != nullptr && pErr != nullptr);
    {
        CConsoleView view({}, -1, false, pOut, pErr, CConsoleView::Progress::Always);
        view.SetProgressRange(CMainWindowView::Bar::File, 10);
        view.SetProgressPos(CMainWindowView::Bar::File, 5);
        // The doubled backslash is one character in the output: status lines show paths with
        // Windows separators.
        view.SetStatus("Error installing: data\\big.bin");
        view.ShowErrorDetail("not enough disk space: 12.0 MB needed");
    }
    std::fclose(pOut);
    std::fclose(pErr);
    EXPECT_EQ(ReadFile(folder / "out.txt"), "Error installing: data\\big.bin\n");
    // The bar is cleared first, so the detail stands on a line of its own.
    EXPECT_TRUE(ReadFile(folder / "err.txt").ends_with("\r\033[Knot enough disk space: 12.0 MB needed\n"))
        << ReadFile(folder / "err.txt");
}

// ---- The program itself ----

struct BadUseCase
{
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores.
    const char* pszName;
    std::vector<std::string> args;
    const char* pszIni; // updater.ini, or null
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter in its
// messages; otherwise it would print the bytes of the struct.
void PrintTo(const BadUseCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class ConsoleBadUseTest : public ::testing::TestWithParam<BadUseCase>
{
};

// Wrong usage has an exit status of its own, 2, apart from the 1 of a run that failed. Empty
// standard output shows that not even the first status line was reached.
TEST_P(ConsoleBadUseTest, ExitsWithTwoAndAMessageBeforeAnyRun)
{
    TempDir root;
    fs::create_directories(root / "install");
    if (GetParam().pszIni != nullptr)
    {
        // The settings file must be there before the start, as the program reads it from the
        // folder it runs in.
        WriteFile(root / "install/updater.ini", GetParam().pszIni);
    }
    const ProgramResult result = RunProgram(root / "install", GetParam().args);
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
    EXPECT_NE(result.strErr, "");
}

// Rows with a third value put the mistake into updater.ini, the others into the switches; both
// must end the same way. The two help rows show that asking for the usage does not excuse an
// unknown switch or a pair that cannot be combined.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleBadUseTest,
                         ::testing::Values(BadUseCase{"UnknownSwitch", {"-console", "-bogus"}, nullptr},
                                           BadUseCase{"EmptyServer", {"-console", "-server:"}, nullptr},
                                           BadUseCase{"EmptyMirror", {"-console", "-mirror:"}, nullptr},
                                           BadUseCase{"MirrorWithSpace", {"-console", "-mirror:a b"}, nullptr},
                                           BadUseCase{"DeleteWithoutPack", {"-console", "-delete"}, nullptr},
                                           BadUseCase{"PackAndPlay", {"-console", "-pack", "-play"}, nullptr},
                                           BadUseCase{"MalformedIni", {"-console"}, "this is not a setting\n"},
                                           BadUseCase{"EmptyIniValue", {"-console"}, "server=\n"},
                                           BadUseCase{"MalformedReleaseKey", {"-console"}, "release_key=abc\n"},
                                           BadUseCase{"PackThreadsWord", {"-console", "-pack"}, "pack_threads=x\n"},
                                           BadUseCase{"SignWithoutPack", {"-console", "-sign:k.key"}, nullptr},
                                           BadUseCase{"EmptySign", {"-console", "-pack", "-sign:"}, nullptr},
                                           BadUseCase{"KeygenAndSign", {"-console", "-keygen:a", "-sign:b"}, nullptr},
                                           BadUseCase{"RateWord", {"-console", "-rate:fast"}, nullptr},
                                           BadUseCase{"RateWithPack", {"-console", "-pack", "-rate:10"}, nullptr},
                                           BadUseCase{"RateInIni", {"-console"}, "max_rate=1.5\n"},
                                           BadUseCase{"VerifyWithPack", {"-console", "-pack", "-verify"}, nullptr},
                                           BadUseCase{
                                               "VerifyWithKeygen", {"-console", "-keygen:k", "-verify"}, nullptr},
                                           BadUseCase{"VerifyWithAValue", {"-console", "-verify:all"}, nullptr},
                                           BadUseCase{"VerifyInIni", {"-console"}, "verify=fast\n"},
                                           BadUseCase{"HelpWithAnUnknownSwitch", {"-help", "-bogus"}, nullptr},
                                           BadUseCase{"HelpWithPackAndPlay", {"--help", "-pack", "-play"}, nullptr}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// An IPv6 address without brackets cannot go into a URL as it stands: refused at the start, named as such, for
// the mirror and the update server alike, from the command line or updater.ini.
TEST(ConsoleSwitchTest, AnIpv6AddressWithoutBracketsIsRefusedAtTheStart)
{
    // The switch rows cover both settings that take a host; the last row sets the server through
    // updater.ini, with a folder behind the address.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"-console", "-mirror:::1:28101/x"}, nullptr},
        {{"-console", "-server:::1:28101"}, nullptr},
        {{"-console"}, "server=2001:db8::7/updates\n"},
    };
    for (const auto& [args, pszIni] : cases)
    {
        // Names the row in a failure message, since the three cases share one test body.
        SCOPED_TRACE(args.back() + (pszIni != nullptr ? std::string(" ") + pszIni : std::string()));
        TempDir install;
        if (pszIni != nullptr)
        {
            WriteFile(install / "updater.ini", pszIni);
        }
        const ProgramResult result = RunProgram(install.Path(), args);
        EXPECT_EQ(result.nStatus, 2);
        EXPECT_NE(result.strErr.find("is an IPv6 address without brackets (give it as [address][:port][/folder]"),
                  std::string::npos)
            << result.strErr;
        // The folder may hold just what the test put there: the refusal comes before anything is
        // written.
        EXPECT_EQ(TreeListing(install.Path()),
                  pszIni != nullptr ? std::set<std::string>{"updater.ini"} : std::set<std::string>{});
    }
}

// A published client on nginx: www/mirror holds what the pack run wrote, www/varnholt/updates/mirror.dat
// names that mirror.
class ConsoleProgramTest : public ::testing::Test
{
protected:
    // The content covers a file in the top folder, nested folders, an empty file and one of 150000
    // random bytes. It stays in memory as the reference that installed files are compared with.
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
        // The files are written into the folder nginx will serve, and the pack run works on them
        // in place.
        for (const auto& [strPath, strContent] : m_client)
        {
            WriteFile(m_www / "mirror" / strPath, strContent);
        }
        if (bWithGame)
        {
            // A shell script under the game's name. It records its working folder, which lets a
            // test see both that it was started and where.
            WriteFile(m_www / "mirror/system/kelvorn.exe", "#!/bin/sh\necho \"$PWD\" > played.txt\n");
        }
        const ProgramResult pack = RunProgram(m_www / "mirror", {"-console", "-pack", "-delete"});
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        ASSERT_EQ(Lines(pack.strOut).back(), kClosingLine);
        // The server starts before the mirror list is written because the list needs its host and
        // port.
        m_pServer = std::make_unique<NginxServer>(m_www);
        // Mirror 0 points to a port where no server is expected and mirror 1 is the live one.
        // Tests pick the live one with -mirror:1 or leave the choice out to see the run move on.
        WriteFile(m_www / "varnholt/updates/mirror.dat",
                  "127.0.0.1:1 Dead mirror\n" + m_pServer->Host() + "/mirror Test mirror\n");
        fs::create_directories(m_install);
    }

    // Declared first because the two paths below are built from it, and destroyed last, after the
    // server that reads from the folder.
    TempDir m_root;
    fs::path m_www = m_root / "www";
    fs::path m_install = m_root / "install";
    std::map<std::string, std::string> m_client;
    std::unique_ptr<NginxServer> m_pServer;
};

// One full run from list to launch, in a folder that has one outdated file and lacks the rest.
// Standard output is compared as a whole, so a missing, extra or reordered status line fails the
// test.
TEST_F(ConsoleProgramTest, UpdatesFromTheChosenMirrorAndPlays)
{
    Publish(true);
    // Different in content and length from the published "bbb", so this file has to be replaced,
    // not just added.
    WriteFile(m_install / "data/sub/b.txt", "old");
    const ProgramResult result =
        RunProgram(m_install, {"-console", "-server:" + m_pServer->Host(), "-mirror:1", "-play"});
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    // Each file goes through verifying, downloading and unpacking before the next one begins, also
    // the empty one.
    EXPECT_EQ(
        Lines(result.strOut),
        (std::vector<std::string>{
            "Downloading update information", "Verifying: Kelvorn.ini", "Downloading: Kelvorn.ini",
            "Unpacking: Kelvorn.ini", "Verifying: data\\a.bin", "Downloading: data\\a.bin", "Unpacking: data\\a.bin",
            "Verifying: data\\sub\\b.txt", "Downloading: data\\sub\\b.txt", "Unpacking: data\\sub\\b.txt",
            "Verifying: empty.txt", "Downloading: empty.txt", "Unpacking: empty.txt", "Verifying: system\\kelvorn.exe",
            "Downloading: system\\kelvorn.exe", "Unpacking: system\\kelvorn.exe", kClosingLine}));
    // Every listed file is there, the missing empty one included.
    for (const auto& [strPath, strContent] : m_client)
    {
        // Checked apart from the content, since an empty string alone would not prove that
        // empty.txt exists.
        EXPECT_TRUE(fs::is_regular_file(m_install / strPath)) << strPath;
        EXPECT_EQ(ReadFile(m_install / strPath), strContent) << strPath;
    }
    // The stand-in game runs in the install folder.
    ASSERT_TRUE(WaitUntil([&]() { return !ReadFile(m_install / "played.txt").empty(); }));
    // The game is a separate process that may still be starting when the updater has ended, hence
    // the wait above. canonical resolves links in the temporary path, and the newline is the one
    // echo adds.
    EXPECT_EQ(ReadFile(m_install / "played.txt"), fs::canonical(m_install).string() + "\n");
}

// Two runs with the same published client: the first takes the server from updater.ini and has to
// get past the dead mirror, the second is given its mirror directly.
TEST_F(ConsoleProgramTest, TheServerCanComeFromUpdaterIniAndTheMirrorFromTheSwitch)
{
    Publish(false);
    WriteFile(m_install / "updater.ini", "[updater]\nserver=" + m_pServer->Host() + "\n");
    // Mirror 0 of the list (from the server updater.ini names) is dead: the run takes everything from mirror 1,
    // with the status lines of a plain run.
    const ProgramResult failover = RunProgram(m_install, {"-console"});
    EXPECT_EQ(failover.nStatus, 0) << failover.strOut << failover.strErr;
    const std::vector<std::string> lines = Lines(failover.strOut);
    // front and back on an empty vector are undefined, so the test stops here if there was no
    // output.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Downloading update information");
    EXPECT_EQ(lines.back(), kClosingLine);
    // Moving from the dead mirror to the live one must not show up as an error among the status
    // lines.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& s) { return s.starts_with("Error"); }),
              0);
    EXPECT_EQ(ReadFile(m_install / "data/a.bin"), m_client["data/a.bin"]);
    // Empties the folder so that the second run has to fetch everything itself; the settings file
    // goes with it and is written again.
    fs::remove_all(m_install);
    WriteFile(m_install / "updater.ini", "[updater]\nserver=" + m_pServer->Host() + "\n");

    // A host given as -mirror skips the list.

    const ProgramResult direct = RunProgram(m_install, {"-console", "-mirror:" + m_pServer->Host() + "/mirror"});
    EXPECT_EQ(direct.nStatus, 0) << direct.strOut << direct.strErr;
    EXPECT_EQ(Lines(direct.strOut).back(), kClosingLine);
    EXPECT_EQ(ReadFile(m_install / "data/a.bin"), m_client["data/a.bin"]);
}

// The client is published without the game. The update itself succeeds, so the closing line is
// still the last on standard output; only the launch fails, which gives status 1 and a message on
// standard error.
TEST_F(ConsoleProgramTest, AClientThatCannotBeLaunchedIsReported)
{
    Publish(false);
    const ProgramResult result =
        RunProgram(m_install, {"-console", "-server:" + m_pServer->Host(), "-mirror:1", "-play"});
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(Lines(result.strOut).back(), kClosingLine);
    EXPECT_TRUE(result.strErr.starts_with("Could not launch Kelvorn client !\n")) << result.strErr;
}

// The port was free a moment ago, so a connection to it should find no server. Standard output
// holds just the error line, without the usual first status line, and the reason on standard error
// mentions the mirror.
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
    // A tab separates the two fields of a patch.dat line, so a path that contains one could not be
    // read back.
    WriteFile(root / "client/bad\tname.txt", "x");
    // The program runs from inside the folder under a name of its own.
    fs::create_directories(root / "client/tools");
    // The copy lies inside the folder to be packed under a name the program was not built with, so
    // it can be left out only by recognising the running file itself.
    fs::copy_file(VARNHOLT_PROGRAM, root / "client/tools/publisher");

    // The last argument makes the helper start this copy in place of the program as built.
    const ProgramResult refused = RunProgram(root / "client", {"-console", "-pack"}, root / "client/tools/publisher");
    EXPECT_EQ(refused.nStatus, 1);
    EXPECT_EQ(refused.strOut, "Error packing: bad\tname.txt\n");
    // The reason is the second line, on standard error.
    EXPECT_NE(refused.strErr.find("TAB"), std::string::npos) << refused.strErr;
    // With the offending file gone, the same folder must pack.
    fs::remove(root / "client/bad\tname.txt");

    const ProgramResult packed = RunProgram(root / "client", {"-console", "-pack"}, root / "client/tools/publisher");
    EXPECT_EQ(packed.nStatus, 0) << packed.strErr;
    // The whole output: neither the copy of the program nor anything else is packed besides a.txt.
    EXPECT_EQ(packed.strOut, std::string("Packing: a.txt\n") + kClosingLine + "\n");
    EXPECT_FALSE(fs::exists(root / "client/tools/publisher.pack"));
    // The file holds the single byte 'a', and the value listed for it is 0x61, that byte's own
    // code.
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
    // The second row has an extension and a space: the extension is dropped and the space kept.
    // The third has no extension to drop.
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
        // A 404 for the mirror list ends the run after its first request, which is the one that
        // gets examined.
        FaultServer server({FaultReply{ResponseHead(404, 0)}});
        const ProgramResult result = RunProgram(root / "install", {"-console", "-server:" + server.Host()}, program);
        server.Finish();
        EXPECT_EQ(result.nStatus, 1) << result.strOut << result.strErr;
        const std::vector<std::string> requests = server.Requests();
        // Stops before requests[0] is read if nothing arrived.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("GET /varnholt/updates/mirror.dat ", 0), 0u) << requests[0];
        // The line ends on both sides pin the whole header value; without the last one "Varnholt
        // Patcher" would also match a name that still carries its extension.
        EXPECT_NE(requests[0].find("\r\nUser-Agent: " + std::string(c.pszAgent) + "\r\n"), std::string::npos)
            << requests[0];
    }
}

// Takes the display variables out of the environment until destruction, so a started program finds no display.
class CScopedNoDisplay
{
public:
    // Saves each variable that is set, then removes it. The environment belongs to the whole test
    // process and is inherited by children, so the program must be started while this object
    // lives.
    CScopedNoDisplay()
    {
        for (const char* pszName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        {
            if (const char* pszValue = std::getenv(pszName))
            {
                // Copied into a string at once, because the pointer from getenv need not survive
                // the unsetenv that follows.
                m_saved.emplace_back(pszName, pszValue);
            }
            ::unsetenv(pszName);
        }
    }
    // Restores only what was saved: a variable that was not set before stays unset.
    ~CScopedNoDisplay()
    {
        for (const auto& [strName, strValue] : m_saved)
        {
            ::setenv(strName.c_str(), strValue.c_str(), 1);
        }
    }
    // A copy would restore the variables a second time, possibly in the middle of another object's
    // scope.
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

// Joins the published client of the program fixture with the rows of NoDisplayCase.
class NoDisplayTest : public ConsoleProgramTest, public ::testing::WithParamInterface<NoDisplayCase>
{
};

// Start in the window is a person's decision: without a display (and without -console) nothing may run. Each
// folder is one the same start with -console would change: a stale install with a live mirror, or a client to
// pack.
TEST_P(NoDisplayTest, RefusesWithTheUsageStatusAndTouchesNothing)
{
    Publish(false);
    // Replaces the list from Publish by one without the dead mirror, so the -console run at the
    // end has a live mirror at once.
    WriteFile(m_www / "varnholt/updates/mirror.dat", m_pServer->Host() + "/mirror Test mirror\n");
    WriteFile(m_install / "updater.ini", "server=" + m_pServer->Host() + "\n");
    WriteFile(m_install / "data/sub/b.txt", "old");
    const fs::path client = m_root / "client";
    // A complete, unpacked client outside the served folder, for the rows that pack.
    for (const auto& [strPath, strContent] : m_client)
    {
        WriteFile(client / strPath, strContent);
    }
    const fs::path folder = GetParam().bInClient ? client : m_install;
    // Contents and listing are both recorded, so changed bytes as well as added or removed entries
    // are noticed.
    const std::map<std::string, std::string> before = TreeContents(folder);
    const std::set<std::string> listingBefore = TreeListing(folder);

    ProgramResult result;
    {
        // The block covers the refused run alone; the variables are back before the -console run
        // below.
        CScopedNoDisplay noDisplay;
        result = RunProgram(folder, GetParam().args);
    }
    EXPECT_EQ(result.nStatus, 2);
    EXPECT_EQ(result.strOut, "");
    // One line: either there is no display, or the build has no window at all; and what runs without one.
    EXPECT_EQ(Lines(result.strErr).size(), 1u) << result.strErr;
    // Either wording is accepted because the test has to pass for builds with and without the
    // window.
    EXPECT_TRUE(result.strErr.find("no display") != std::string::npos ||
                result.strErr.find("without the window") != std::string::npos)
        << result.strErr;
    EXPECT_NE(result.strErr.find("-console"), std::string::npos) << result.strErr;
    EXPECT_EQ(TreeContents(folder), before);
    EXPECT_EQ(TreeListing(folder), listingBefore);

    // The same folder with -console is changed: the refusal above is what kept it as it was.
    std::vector<std::string> console = {"-console"};
    // The same switches with -console in front, so that this switch and the restored display
    // variables are all that differ from the refused start.
    console.insert(console.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramResult run = RunProgram(folder, console);
    EXPECT_EQ(run.nStatus, 0) << run.strOut << run.strErr;
    // Shows that the folder really was one to be changed; otherwise the unchanged folder above
    // would prove nothing.
    EXPECT_NE(TreeContents(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplayTest,
                         ::testing::Values(NoDisplayCase{"Update", {}, false}, NoDisplayCase{"Pack", {"-pack"}, true},
                                           NoDisplayCase{"PackDelete", {"-pack", "-delete"}, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

class HelpTest : public ::testing::TestWithParam<std::vector<std::string>>
{
};

// The usage needs no display and no window: every way of asking prints it on stdout, exits with 0 and touches
// nothing, not even the folder lock.
TEST_P(HelpTest, PrintsTheUsageWithOrWithoutADisplay)
{
    // One folder serves both passes, so anything the first left behind would still be seen in the
    // second.
    TempDir folder;
    WriteFile(folder / "data/a.txt", "a");
    for (const bool bDisplay : {false, true})
    {
        ProgramResult result;
        if (bDisplay)
        {
            // Qt's offscreen platform stands in for a display, so this pass works on a machine
            // without one.
            result = RunProgram(folder.Path(), GetParam(), VARNHOLT_PROGRAM, {"QT_QPA_PLATFORM=offscreen"});
        }
        else
        {
            CScopedNoDisplay noDisplay;
            result = RunProgram(folder.Path(), GetParam());
        }
        EXPECT_EQ(result.nStatus, 0) << bDisplay << result.strErr;
        EXPECT_TRUE(result.strOut.starts_with("usage: ZentorUpdate")) << result.strOut;
        EXPECT_NE(result.strOut.find("-rate:N"), std::string::npos) << result.strOut;
        EXPECT_NE(result.strOut.find("-verify"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.strErr, "");
        // A name ending in a slash is a folder. No lock file, settings or other output may appear
        // beside the two entries the test made.
        EXPECT_EQ(TreeListing(folder.Path()), (std::set<std::string>{"data/", "data/a.txt"}));
    }
}

// The ways differ in prefix, in case and in company: the usage wins over -console and over an
// otherwise valid mirror choice, in either order.
INSTANTIATE_TEST_SUITE_P(Ways, HelpTest,
                         ::testing::Values(std::vector<std::string>{"-help"}, std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"/HELP"}, std::vector<std::string>{"-?"},
                                           std::vector<std::string>{"-console", "-help"},
                                           std::vector<std::string>{"--help", "-console", "-mirror:1"}));

// An HTTP server that sends the start of an archive and then nothing more, until it is destroyed. It has no
// patch index (404), so the run goes from the manifest straight to the archive.
class CStallingServer
{
public:
    // The thread runs Serve as soon as it is constructed, so m_thread has to stay the last member:
    // the listener and both flags are ready by then.
    CStallingServer() : m_thread([this]() { Serve(); }) {}

    // The order matters. The flag is set first, so that when Shutdown brings the thread back from
    // Accept it sees the flag and leaves the loop; join then waits for it, and the listener is
    // destroyed only afterwards.
    ~CStallingServer()
    {
        m_bStop.store(true);
        m_listener.Shutdown();
        m_thread.join();
    }

    std::string Host() const { return m_listener.Host(); }
    // Set at the first stall and not reset, so it says that an archive request has come in, not
    // that one is being held right now.
    bool Stalling() const { return m_bStalling.load(); }

private:
    // Handles one connection at a time: while an archive is being held, later clients wait in the
    // queue. The reply depends only on how the request begins: mirror list, manifest, patch index,
    // or anything else as an archive.
    void Serve()
    {
        while (!m_bStop.load())
        {
            const int fd = m_listener.Accept();
            if (fd < 0)
            {
                continue;
            }
            std::string strRequest;
            char buffer[1024];
            // A request may arrive in pieces; the empty line marks the end of its head.
            while (strRequest.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                {
                    break;
                }
                strRequest.append(buffer, static_cast<std::size_t>(n));
            }
            std::string strStatus = "200 OK";
            std::string strBody;
            // Zero means that the length announced is that of the body; only the archive sets
            // another.
            std::size_t nLength = 0;
            if (strRequest.rfind("GET /varnholt/updates/mirror.dat ", 0) == 0)
            {
                strBody = Host() + " Stalling mirror\n";
            }
            else if (strRequest.rfind("GET /patch.dat ", 0) == 0)
            {
                // One entry for a file the install folder does not have, so the run has to ask for
                // its archive.
                strBody = "0x1\tbig.bin\n";
            }
            else if (strRequest.rfind("GET /patchindex.dat ", 0) == 0)
            {
                strStatus = "404 Not Found";
            }
            else
            {
                // 4096 bytes are sent of 10000000 announced, which leaves the client waiting for
                // the other 9995904.
                strBody = std::string(4096, 'z');
                nLength = 10000000;
            }
            // Connection: close makes the client open a new connection for each request, which
            // fits the loop of one request per accept.
            const std::string strHead = "HTTP/1.1 " + strStatus + "\r\nContent-Length: " +
                                        std::to_string(nLength != 0 ? nLength : strBody.size()) +
                                        "\r\nConnection: close\r\n\r\n";
            const std::string strReply = strHead + strBody;
            ::send(fd, strReply.data(), strReply.size(), MSG_NOSIGNAL);
            if (nLength != 0)
            {
                // Stalls until the end, or until the client hangs up (as one does that only wanted the head).
                m_bStalling.store(true);
                char probe = 0;
                // recv returns 0 once the client has closed its side and -1 while there is nothing
                // to read. MSG_DONTWAIT keeps it from blocking, so the stop flag is looked at
                // about every 10 ms.
                while (!m_bStop.load() && ::recv(fd, &probe, 1, MSG_DONTWAIT) != 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::close(fd);
        }
    }

    // Members are built from here downwards, the thread last.
    CLoopbackListener m_listener;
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
    // Both conditions are needed: the server may have the request before the status line has been
    // read from the program, and the exact output is compared below.
    ASSERT_TRUE(WaitUntil(
        [&]() { return server.Stalling() && program.Out().find("Downloading: big.bin") != std::string::npos; }));
    program.Signal(SIGINT);
    const ProgramResult result = program.Wait();
    // SIGINT is 2, so the status is 130, the usual shell convention for a run ended by a signal.
    EXPECT_EQ(result.nStatus, 128 + SIGINT);
    // The output stops where the interrupt came: neither an error line nor the closing line
    // follows.
    EXPECT_EQ(Lines(result.strOut), (std::vector<std::string>{"Downloading update information", "Verifying: big.bin",
                                                              "Downloading: big.bin"}));
    EXPECT_FALSE(fs::exists(root / "install/big.bin"));
}

// The two ways to end the first run: one the program can react to and one it cannot.
struct LockCase
{
    const char* pszName;
    int nSignal; // how the first run ends
};

void PrintTo(const LockCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// Runs the same sequence for each ending, since the lock has to be free again after both.
class ConsoleLockTest : public ::testing::TestWithParam<LockCase>
{
};

// One updater per folder: while a run goes on, a second start in the same folder is refused and touches
// nothing; a start in another folder is not. Once the first has ended, however it ended, a start works.
TEST_P(ConsoleLockTest, ASecondStartIsRefusedUntilTheFirstEnds)
{
    TempDir root;
    WriteFile(root / "install/a.txt", "a");
    WriteFile(root / "other/b.txt", "b");
    CStallingServer server;
    CProgram first(root / "install", {"-console", "-server:" + server.Host()});
    // By now the first run has come as far as its transfer, so it is well past its start and stays
    // there.
    ASSERT_TRUE(WaitUntil([&]() { return server.Stalling(); }));
    // The first run holds the first bytes of its archive once they are written; from then on it waits.
    const auto holdsPartialArchive = [&]()
    {
        for (const std::string& strName : TreeListing(root / "install"))
        {
            if (strName.ends_with(".pack"))
            {
                return true;
            }
        }
        return false;
    };
    // The listing is taken only after the partial archive has appeared; taken earlier, it could
    // change through the first run's own work and be blamed on the refused ones.
    ASSERT_TRUE(WaitUntil(holdsPartialArchive));

    const std::set<std::string> before = TreeListing(root / "install");
    // Packing and updating share the lock: a run of either kind is refused while the first one
    // updates.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-console", "-pack", "-delete"},
                                                 std::vector<std::string>{"-console", "-server:" + server.Host()}})
    {
        const ProgramResult refused = RunProgram(root / "install", args);
        EXPECT_EQ(refused.nStatus, 1) << args.back();
        EXPECT_EQ(refused.strOut, "") << args.back();
        EXPECT_NE(refused.strErr.find(std::string(kAlreadyRunningText) + "\n"), std::string::npos) << refused.strErr;
    }
    EXPECT_EQ(TreeListing(root / "install"), before);
    // Runs while the first is still held, which shows that the lock belongs to the folder and not
    // to the machine or the user.
    const ProgramResult elsewhere = RunProgram(root / "other", {"-console", "-pack"});
    EXPECT_EQ(elsewhere.nStatus, 0) << elsewhere.strErr;

    // SIGKILL leaves the program no chance to clean up, so the lock must not depend on the first
    // run removing anything.
    first.Signal(GetParam().nSignal);
    first.Wait();
    const ProgramResult packed = RunProgram(root / "install", {"-console", "-pack"});
    EXPECT_EQ(packed.nStatus, 0) << packed.strErr;
    // Only a.txt is listed: the partial archive left by the first run is not taken for a client
    // file.
    EXPECT_EQ(ReadFile(root / "install/patch.dat"), "0x61\ta.txt\n");
    EXPECT_FALSE(fs::exists(root / "install" / kFolderLockName)) << "the lock leaves no file";
    // The listing is asked for the archive as well, so the manifest does not name something that
    // was not written.
    EXPECT_EQ(TreeListing(root / "install").count("a.txt.pack"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleLockTest,
                         ::testing::Values(LockCase{"Interrupted", SIGINT}, LockCase{"Killed", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A pack run killed while it writes an archive leaves no archive under the final name, and the next run
// removes its temporary file and publishes only client files.
TEST(ConsolePackTest, AKilledPackLeavesNothingTheNextPackPublishes)
{
    TempDir root;
    const fs::path client = root / "client";
    WriteFile(client / "a.txt", "a");
    // 40 MiB of random data hardly compresses, so writing its archive takes long enough for the
    // kill to land in the middle.
    WriteFile(client / "big.bin", RandomBytes(40 << 20, 9));
    CProgram first(client, {"-console", "-pack"});
    // True once the temporary file for big.bin's archive exists and holds data. The error codes
    // keep files that vanish during the scan from throwing.
    const auto temporaryOfBig = [&]()
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(client, ec))
        {
            const std::string strName = entry.path().filename().string();
            // The temporary name starts with a dot and the archive's final name; checking that
            // prefix keeps the much smaller archive of a.txt from counting.
            if (IsAtomicTemporaryName(strName) && strName.rfind(".big.bin.pack.", 0) == 0 && entry.file_size(ec) > 0)
            {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(temporaryOfBig));
    first.Signal(SIGKILL);
    first.Wait();
    // If the temporary file were gone, the pack would have finished before the signal and the
    // checks after it would show nothing.
    ASSERT_TRUE(temporaryOfBig()) << "killed while the archive was being written";
    EXPECT_FALSE(fs::exists(client / "big.bin.pack")) << "an archive is complete or absent";

    const ProgramResult packed = RunProgram(client, {"-console", "-pack"});
    EXPECT_EQ(packed.nStatus, 0) << packed.strErr;
    // The exact listing proves that the leftover is gone and that each client file has one
    // archive.
    EXPECT_EQ(TreeListing(client),
              (std::set<std::string>{"a.txt", "a.txt.pack", "big.bin", "big.bin.pack", "patch.dat", "release.dat"}));
    const std::vector<std::string> lines = Lines(ReadFile(client / "patch.dat"));
    ASSERT_EQ(lines.size(), 2u);
    // Compares only the names, from the tab on, and as a set, so neither the checksum of the
    // random file nor the order of the lines matters.
    EXPECT_EQ(std::set<std::string>({lines[0].substr(lines[0].find('\t')), lines[1].substr(lines[1].find('\t'))}),
              (std::set<std::string>{"\ta.txt", "\tbig.bin"}));
}

} // namespace
