// The Windows program's window as a player sees and uses it: ZentorUpdate.exe under wine on an X display of its own
// (CWineDesktop), its window read by window_probe.exe, pointed at and clicked by xdotool, photographed by
// ImageMagick. Against nginx on loopback as update server and mirror. Each case runs several times and fails on any
// crash; the screenshots of each state are written beside the build (window-*.png).

#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "wine/installed_files.h"
#include "wine/wine_desktop.h"
#include "wine/wine_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace
{

using CWindow = CWineDesktop::CWindow;
using CWindows = CWineDesktop::CWindows;
using CPicture = CWineDesktop::CPicture;

constexpr const char* kNewsText = "The servers are up again after the patch.";
constexpr const char* kVoteUrl = "http://vote.example/kelvorn/vote.php?id=4711";

// A rectangle of the window, in its own client pixels (the window has no frame).
struct CArea
{
    int x, y, cx, cy;
};
constexpr CArea kStartArea{26, 332, 102, 23};
constexpr CArea kWindowArea{0, 0, 625, 390};
// What the controls cover: the skin shows everywhere else.
const CArea kControlAreas[] = {
    {583, 3, 14, 14},    {603, 3, 14, 14},   {26, 332, 102, 23}, {264, 332, 102, 23},
    {504, 332, 102, 23}, {113, 300, 490, 9}, {113, 315, 490, 9}, {113, 283, 490, 14},
    {23, 68, 585, 200},  {468, 30, 140, 30}, // the mirror selector (its height is the toolkit's)
};

bool Covered(int x, int y)
{
    for (const CArea& area : kControlAreas)
    {
        if (x >= area.x && x < area.x + area.cx && y >= area.y && y < area.y + area.cy)
        {
            return true;
        }
    }
    return false;
}

// Pixels of shot (taken at the window's origin) that differ from art at area (art's own origin: art placed there).
int Mismatches(const CPicture& shot, const CPicture& art, const CArea& area, bool bSkipControls)
{
    if (shot.IsEmpty() || art.IsEmpty())
    {
        return -1;
    }
    int nDiffer = 0;
    for (int y = 0; y < area.cy; ++y)
    {
        for (int x = 0; x < area.cx; ++x)
        {
            const int xShot = area.x + x;
            const int yShot = area.y + y;
            if (bSkipControls && Covered(xShot, yShot))
            {
                continue;
            }
            const uint8_t* pShot = shot.At(xShot, yShot);
            const uint8_t* pArt = art.nWidth == area.cx ? art.At(x, y) : art.At(xShot, yShot);
            nDiffer += (pShot[0] != pArt[0] || pShot[1] != pArt[1] || pShot[2] != pArt[2]) ? 1 : 0;
        }
    }
    return nDiffer;
}

fs::path Art(int nId)
{
    return fs::path(VARNHOLT_SOURCE_DIR) / "res" / (std::to_string(nId) + ".png");
}

class WineWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Desktop().SkipReason().empty())
        {
            GTEST_SKIP() << "Skipped under wine: " << Desktop().SkipReason();
        }
        WriteFile(m_www / "varnholt/updates/news/news.html",
                  std::string("<html><head><title>Varnholt news</title></head><body><h1>Varnholt News</h1><p>") +
                      kNewsText + "</p></body></html>");
    }

    const CWineDesktop& Desktop() const { return CWineDesktop::Get(); }

    // A run handed over to a new updater in its own window (ANewUpdaterTakesTheRunOverInItsOwnWindow).
    void TakeOver(const std::string& strPublicKey, const std::string& strOld, const std::string& strNew);

    // The update server and one mirror (www/mirror) serving client.
    void Serve(const ClientFileMap& client)
    {
        m_client = client;
        ASSERT_TRUE(PublishClient(m_www / "mirror", client));
        m_pServer = std::make_unique<NginxServer>(m_www);
        ASSERT_TRUE(m_pServer->IsRunning());
        WriteFile(m_www / "varnholt/updates/mirror.dat", m_pServer->Host() + "/mirror First mirror\n");
    }

    // A new install folder whose updater.ini names the update server and the vote page.
    fs::path NewInstall()
    {
        const fs::path install = m_root / ("install" + std::to_string(++m_nInstalls));
        fs::create_directories(install);
        WriteFile(install / "updater.ini", "server=" + m_pServer->Host() + "\nvote_host=vote.example\nvote_id=4711\n");
        return install;
    }

    // Probes until done holds (or nTimeoutMs passed); the last probe.
    CWindows WaitFor(const std::function<bool(const CWindows&)>& done, int nTimeoutMs = 20000) const
    {
        CWindows windows;
        WaitUntil(
            [&]
            {
                windows = Desktop().Probe();
                return done(windows);
            },
            nTimeoutMs);
        return windows;
    }

    // Generous: the first window of a new prefix waits for wine to set its desktop up, and the machine may be busy.
    CWindows WaitForWindow() const
    {
        return WaitFor(
            [](const CWindows& windows)
            {
                const CWindow* pMain = CWineDesktop::MainWindow(windows);
                return pMain != nullptr && pMain->bVisible;
            },
            60000);
    }

    static const CWindow* Control(const CWindows& windows, int nId)
    {
        for (const CWindow& window : windows)
        {
            if (window.nDepth == 1 && window.nId == nId)
            {
                return &window;
            }
        }
        return nullptr;
    }

    // The quit box: a dialog of the program other than its window, asking.
    static const CWindow* QuitBox(const CWindows& windows)
    {
        const CWindow* pBox = nullptr;
        for (const CWindow& window : windows)
        {
            if (window.nDepth == 0)
            {
                pBox = window.strClass == "#32770" && window.bVisible && window.strText != "Varnholt - Client Updater"
                           ? &window
                           : nullptr;
            }
            else if (pBox != nullptr && window.strText == "Quit Varnholt Updater ?")
            {
                return pBox;
            }
        }
        return nullptr;
    }

    // A button of the quit box by its text.
    static const CWindow* BoxButton(const CWindows& windows, const std::string& strText)
    {
        bool bInBox = false;
        for (const CWindow& window : windows)
        {
            if (window.nDepth == 0)
            {
                bInBox = window.strClass == "#32770" && window.strText != "Varnholt - Client Updater";
            }
            else if (bInBox && window.strClass == "Button" && window.strText == strText)
            {
                return &window;
            }
        }
        return nullptr;
    }

    CPicture Shot(const std::string& strName, const CWindow& main) const
    {
        return Desktop().Screenshot(strName, main.nLeft, main.nTop, main.Width(), main.Height());
    }

    // The program has ended with nStatus, and no crash on the way (wine reports one on standard error).
    static void ExpectEndedCleanly(CProgram& program, int nStatus)
    {
        ASSERT_TRUE(WaitUntil([&] { return !program.IsRunning(); }, 20000)) << "still running";
        const ProgramResult result = program.Wait();
        EXPECT_EQ(nStatus, result.nStatus) << result.strErr;
        ExpectNoCrash(result);
    }

    std::vector<std::string> Opened() const { return Lines(WithUnixLineEnds(ReadFile(Desktop().OpenedFile()))); }

    TempDir m_temp;
    fs::path m_root = m_temp.Path();
    fs::path m_www = m_temp.Path() / "www";
    ClientFileMap m_client;
    std::unique_ptr<NginxServer> m_pServer;
    int m_nInstalls = 0;
};

// The window at 625 x 390 with its skin and the news page's text; the pointer on Start shows its hot image and tooltip;
// Escape opens the vote page through the shell and the window stays; the small close button asks, Cancel keeps the
// window; Exit asks, OK quits with status 0.
TEST_F(WineWindowTest, ShowsItsSkinHoverVoteAndQuit)
{
    Serve({{"data/readme.txt", "Varnholt"}});
    const CPicture skin = Desktop().LoadPicture(Art(129));
    const CPicture startNormal = Desktop().LoadPicture(Art(136));
    const CPicture startHot = Desktop().LoadPicture(Art(137));
    ASSERT_FALSE(skin.IsEmpty() || startNormal.IsEmpty() || startHot.IsEmpty());
    for (int nRun = 0; nRun < 3; ++nRun)
    {
        SCOPED_TRACE("run " + std::to_string(nRun + 1));
        const fs::path install = NewInstall();
        Desktop().MovePointer(1, 1);
        const std::unique_ptr<CProgram> program = Desktop().Start(install, {});
        CWindows windows = WaitForWindow();
        const CWindow* pMain = CWineDesktop::MainWindow(windows);
        ASSERT_NE(nullptr, pMain) << program->Err();
        const CWindow main = *pMain;
        EXPECT_EQ(625, main.Width());
        EXPECT_EQ(390, main.Height());
        ASSERT_NE(nullptr, Control(windows, 1005));
        EXPECT_EQ("First mirror", Control(windows, 1005)->strText);
        ASSERT_NE(nullptr, Control(windows, 1));
        EXPECT_TRUE(Control(windows, 1)->bEnabled);

        // No HTML engine here: the news panel shows the page's text, at the panel's place.
        windows = WaitFor(
            [](const CWindows& now)
            {
                const CWindow* pText = CWineDesktop::Find(now, "Edit", 1);
                return pText != nullptr && pText->strText.find(kNewsText) != std::string::npos;
            });
        const CWindow* pPanel = CWineDesktop::Find(windows, "VarnholtNewsPanel", 1007);
        ASSERT_NE(nullptr, pPanel);
        EXPECT_EQ(main.nLeft + 23, pPanel->nLeft);
        EXPECT_EQ(main.nTop + 68, pPanel->nTop);
        EXPECT_EQ(585, pPanel->Width());
        EXPECT_EQ(200, pPanel->Height());
        ASSERT_NE(nullptr, CWineDesktop::Find(windows, "Edit", 1));
        EXPECT_NE(std::string::npos, CWineDesktop::Find(windows, "Edit", 1)->strText.find(kNewsText));

        // The skin everywhere no control covers, and Start in its normal image.
        const CPicture ready = Shot("wine-window-ready", main);
        EXPECT_EQ(0, Mismatches(ready, skin, kWindowArea, true));
        EXPECT_EQ(0, Mismatches(ready, startNormal, kStartArea, false));

        // Hover: the hot image at once, the tooltip a moment later.
        const CWindow start = *Control(windows, 1);
        Desktop().MovePointer(start.CentreX(), start.CentreY());
        windows = WaitFor(
            [](const CWindows& now)
            {
                const CWindow* pTip = CWineDesktop::Find(now, "tooltips_class32");
                return pTip != nullptr && pTip->strText == "Start client update";
            });
        ASSERT_NE(nullptr, CWineDesktop::Find(windows, "tooltips_class32"));
        EXPECT_EQ("Start client update", CWineDesktop::Find(windows, "tooltips_class32")->strText);
        const CPicture hover =
            Desktop().Screenshot("wine-window-hover", main.nLeft, main.nTop, main.Width(), main.Height() + 40);
        EXPECT_EQ(0, Mismatches(hover, startHot, kStartArea, false));

        // Escape: the vote page through the shell; the window stays.
        const std::size_t nOpened = Opened().size();
        // The window has the keyboard since it showed (a click on its background would start a move instead).
        Desktop().Key("Escape");
        ASSERT_TRUE(WaitUntil([&] { return Opened().size() > nOpened; }, 15000));
        EXPECT_EQ(kVoteUrl, Opened().back());
        EXPECT_TRUE(program->IsRunning());

        // The small close button asks; Cancel keeps the window.
        windows = Desktop().Probe();
        ASSERT_NE(nullptr, Control(windows, 1000));
        const CWindow close = *Control(windows, 1000);
        Desktop().Click(close.CentreX(), close.CentreY());
        windows = WaitFor([](const CWindows& now) { return QuitBox(now) != nullptr; });
        ASSERT_NE(nullptr, QuitBox(windows));
        Desktop().Screenshot("wine-window-quit", main.nLeft, main.nTop, main.Width(), main.Height());
        ASSERT_NE(nullptr, BoxButton(windows, "Cancel"));
        Desktop().Click(BoxButton(windows, "Cancel")->CentreX(), BoxButton(windows, "Cancel")->CentreY());
        windows = WaitFor([](const CWindows& now) { return QuitBox(now) == nullptr; });
        EXPECT_EQ(nullptr, QuitBox(windows));
        EXPECT_TRUE(program->IsRunning());
        ASSERT_NE(nullptr, CWineDesktop::MainWindow(windows));

        // Exit asks too; OK quits.
        const CWindow exit = *Control(windows, 1001);
        Desktop().Click(exit.CentreX(), exit.CentreY());
        windows = WaitFor([](const CWindows& now) { return QuitBox(now) != nullptr; });
        ASSERT_NE(nullptr, BoxButton(windows, "OK"));
        Desktop().Click(BoxButton(windows, "OK")->CentreX(), BoxButton(windows, "OK")->CentreY());
        ExpectEndedCleanly(*program, 0);
    }
}

// Start installs the client from nginx while the bars and the status line move; Start becomes Play; Play starts
// system\kelvorn.exe in the install folder and the updater ends (the second time without the game: the box says
// it could not be started, and the updater ends all the same).
TEST_F(WineWindowTest, StartInstallsTheClientAndPlayStartsTheGame)
{
    ClientFileMap client;
    for (int i = 0; i < 150; ++i)
    {
        client["data/part" + std::to_string(i) + ".txt"] = std::string(500 + i * 13, static_cast<char>('a' + i % 26));
    }
    // Three files of bytes deflate cannot shrink, fetched one after the other below: at the rate below each takes
    // about a second and shows its own status line, whatever the program's speed with the small files.
    for (unsigned i = 0; i < 3; ++i)
    {
        client["data/big" + std::to_string(i) + ".bin"] = RandomBytes(768 * 1024, 31 + i);
    }
    client["system/kelvorn.exe"] = ReadFile(Desktop().Kelvorn());
    Serve(client);
    const CPicture playNormal = Desktop().LoadPicture(Art(141));
    ASSERT_FALSE(playNormal.IsEmpty());

    for (int nRun = 0; nRun < 2; ++nRun)
    {
        SCOPED_TRACE("run " + std::to_string(nRun + 1));
        const fs::path install = NewInstall();
        Desktop().MovePointer(1, 1);
        // Slow enough to watch: the big files take about three seconds.
        const std::unique_ptr<CProgram> program = Desktop().Start(install, {"-rate:768", "-connections:1"});
        CWindows windows = WaitForWindow();
        ASSERT_NE(nullptr, CWineDesktop::MainWindow(windows)) << program->Err();
        const CWindow main = *CWineDesktop::MainWindow(windows);
        const CWindow start = *Control(windows, 1);
        Desktop().Click(start.CentreX(), start.CentreY());
        Desktop().MovePointer(1, 1);

        std::set<std::string> statuses;
        std::set<int> filePositions;
        bool bTotalBetween = false;
        bool bShotRunning = false;
        windows = WaitFor(
            [&](const CWindows& now)
            {
                const CWindow* pStatus = Control(now, 1004);
                const CWindow* pFile = Control(now, 1002);
                const CWindow* pTotal = Control(now, 1003);
                if (pStatus == nullptr || pFile == nullptr || pTotal == nullptr)
                {
                    return false;
                }
                statuses.insert(pStatus->strText);
                filePositions.insert(pFile->nPos.value_or(-1));
                const bool bBetween = pTotal->nPos.value_or(0) > 0 && pTotal->nPos < pTotal->nUpper;
                bTotalBetween = bTotalBetween || bBetween;
                if (bBetween && !bShotRunning)
                {
                    Shot("wine-window-running", main);
                    bShotRunning = true;
                }
                return pStatus->strText == kClosingLine;
            },
            60000);
        ASSERT_NE(nullptr, Control(windows, 1004)) << program->Err();
        ASSERT_EQ(kClosingLine, Control(windows, 1004)->strText) << program->Err();
        EXPECT_GE(statuses.size(), 3u);
        EXPECT_GE(filePositions.size(), 3u);
        EXPECT_TRUE(bTotalBetween);
        EXPECT_TRUE(bShotRunning);
        // What the player keeps beside the client: the settings.
        ClientFileMap expected = m_client;
        expected["updater.ini"] = ReadFile(install / "updater.ini");
        EXPECT_EQ("", DifferingPaths(expected, InstalledFiles(install)));

        // Play: enabled, in its own image (the probe may have read the button just before the line).
        windows = WaitFor([](const CWindows& now) { return Control(now, 1) != nullptr && Control(now, 1)->bEnabled; });
        ASSERT_NE(nullptr, Control(windows, 1));
        const CWindow play = *Control(windows, 1);
        EXPECT_TRUE(play.bEnabled);
        const CPicture shot = Shot("wine-window-play", main);
        EXPECT_EQ(0, Mismatches(shot, playNormal, kStartArea, false));

        if (nRun == 1)
        {
            // A game that cannot be started: the box says so, and the updater still ends.
            fs::remove(install / "system/kelvorn.exe");
            Desktop().Click(play.CentreX(), play.CentreY());
            windows = WaitFor([](const CWindows& now) { return BoxButton(now, "OK") != nullptr; });
            bool bSaid = false;
            for (const CWindow& window : windows)
            {
                bSaid = bSaid || window.strText.starts_with("Could not launch Kelvorn client !");
            }
            EXPECT_TRUE(bSaid);
            ASSERT_NE(nullptr, BoxButton(windows, "OK"));
            Desktop().Click(BoxButton(windows, "OK")->CentreX(), BoxButton(windows, "OK")->CentreY());
            ExpectEndedCleanly(*program, 0);
            EXPECT_FALSE(fs::exists(install / "kelvorn.started"));
            continue;
        }
        Desktop().Click(play.CentreX(), play.CentreY());
        ExpectEndedCleanly(*program, 0);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(install / "kelvorn.started"); }, 15000));
        const std::vector<std::string> started = Lines(WithUnixLineEnds(ReadFile(install / "kelvorn.started")));
        ASSERT_EQ(2u, started.size());
        EXPECT_NE(std::string::npos, started[0].find("kelvorn.exe")) << started[0];
        EXPECT_EQ(WindowsPath(install), started[1]);
    }
}

// On a display at 125 % the window scales itself: its size, every control's place, the selector in its slot.
TEST_F(WineWindowTest, ScalesItselfAt125Percent)
{
    Serve({{"data/readme.txt", "Varnholt"}});
    Desktop().SetDpi(120);
    for (int nRun = 0; nRun < 2; ++nRun)
    {
        SCOPED_TRACE("run " + std::to_string(nRun + 1));
        const std::unique_ptr<CProgram> program = Desktop().Start(NewInstall(), {});
        CWindows windows = WaitForWindow();
        const CWindow* pMain = CWineDesktop::MainWindow(windows);
        ASSERT_NE(nullptr, pMain) << program->Err();
        const CWindow main = *pMain;
        EXPECT_EQ(781, main.Width());
        EXPECT_EQ(488, main.Height());
        // Start at 26, 332 and 102 x 23 skin pixels; the selector at its slot's 471, 32.
        ASSERT_NE(nullptr, Control(windows, 1));
        EXPECT_EQ(main.nLeft + 33, Control(windows, 1)->nLeft);
        EXPECT_EQ(main.nTop + 415, Control(windows, 1)->nTop);
        EXPECT_EQ(128, Control(windows, 1)->Width());
        EXPECT_EQ(29, Control(windows, 1)->Height());
        ASSERT_NE(nullptr, Control(windows, 1005));
        EXPECT_EQ(main.nLeft + 589, Control(windows, 1005)->nLeft);
        EXPECT_EQ(main.nTop + 40, Control(windows, 1005)->nTop);
        Desktop().Screenshot("wine-window-125", main.nLeft, main.nTop, main.Width(), main.Height());
        program->Signal(SIGKILL);
        program->Wait();
    }
    Desktop().SetDpi(96);
}

// Exit while a run goes on: the box asks, OK stops the run and the updater ends with status 0, promptly.
TEST_F(WineWindowTest, AQuitDuringARunStopsIt)
{
    ClientFileMap client;
    // Bytes that do not compress: at 64 KiB/s the file takes a minute.
    std::string strSlow(4 << 20, '\0');
    for (std::size_t i = 0; i < strSlow.size(); ++i)
    {
        strSlow[i] = static_cast<char>((i * 2654435761u) >> 13 ^ i >> 7);
    }
    client["data/slow.bin"] = strSlow;
    Serve(client);
    for (int nRun = 0; nRun < 2; ++nRun)
    {
        SCOPED_TRACE("run " + std::to_string(nRun + 1));
        const fs::path install = NewInstall();
        const std::unique_ptr<CProgram> program = Desktop().Start(install, {"-rate:64"});
        CWindows windows = WaitForWindow();
        ASSERT_NE(nullptr, CWineDesktop::MainWindow(windows)) << program->Err();
        const CWindow start = *Control(windows, 1);
        const CWindow exit = *Control(windows, 1001);
        Desktop().Click(start.CentreX(), start.CentreY());
        windows = WaitFor(
            [](const CWindows& now)
            {
                const CWindow* pStatus = Control(now, 1004);
                return pStatus != nullptr && pStatus->strText.starts_with("Downloading");
            });
        ASSERT_NE(nullptr, Control(windows, 1004));
        ASSERT_TRUE(Control(windows, 1004)->strText.starts_with("Downloading")) << Control(windows, 1004)->strText;
        Desktop().Click(exit.CentreX(), exit.CentreY());
        windows = WaitFor([](const CWindows& now) { return BoxButton(now, "OK") != nullptr; });
        ASSERT_NE(nullptr, BoxButton(windows, "OK"));
        const auto asked = std::chrono::steady_clock::now();
        Desktop().Click(BoxButton(windows, "OK")->CentreX(), BoxButton(windows, "OK")->CentreY());
        ExpectEndedCleanly(*program, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        EXPECT_FALSE(fs::exists(install / "data/slow.bin")) << "the run was stopped before the file was in place";
    }
}

} // namespace

namespace
{

// The player presses Start; the signed release carries a new updater (the program, stripped, with a marker
// appended): the window says "Updating the updater", the new program's own window takes the run over at once, from
// the mirror the player chose, and the old process ends; the new program ends the run with its closing line and
// stands in the old one's file, under its name.
TEST_F(WineWindowTest, ANewUpdaterTakesTheRunOverInItsOwnWindow)
{
    const fs::path keys = m_root / "keys";
    fs::create_directories(keys);
    const ProgramResult keygen = RunProgram(keys, {"-console", "-keygen:release.key"});
    ASSERT_EQ(keygen.nStatus, 0) << keygen.strErr;
    const fs::path stripped = m_root / "stripped.exe";
    ASSERT_EQ(RunTool("x86_64-w64-mingw32-strip -o '" + stripped.string() + "' '" + Desktop().Program().string() + "'"),
              0);
    const std::string strOld = ReadFile(stripped);
    const std::string strNew = strOld + "\nzentorupdate test marker: the new updater\n";
    ClientFileMap client;
    for (int i = 0; i < 20; ++i)
    {
        client["data/part" + std::to_string(i) + ".txt"] = std::string(700 + i, static_cast<char>('a' + i));
    }
    ClientFileMap release = client;
    release["ZentorUpdate.exe"] = strNew;
    m_client = client;
    ASSERT_TRUE(PublishClient(m_www / "mirror", release, keys / "release.key"));
    m_pServer = std::make_unique<NginxServer>(m_www);
    ASSERT_TRUE(m_pServer->IsRunning());
    WriteFile(m_www / "varnholt/updates/mirror.dat",
              "127.0.0.1:1/none Unreachable mirror\n" + m_pServer->Host() + "/mirror Second mirror\n");

    for (int nRun = 0; nRun < 2 && !::testing::Test::HasFailure(); ++nRun)
    {
        TakeOver(keygen.strOut.substr(0, 64), strOld, strNew);
    }
}

void WineWindowTest::TakeOver(const std::string& strPublicKey, const std::string& strOld, const std::string& strNew)
{
    const fs::path install = NewInstall();
    WriteFile(install / "updater.ini", ReadFile(install / "updater.ini") + "release_key=" + strPublicKey + "\n");
    WriteFile(install / "Varnholt Patcher.exe", strOld);
    Desktop().MovePointer(1, 1);
    // The second mirror of the list, and slow enough to watch.
    const std::unique_ptr<CProgram> program =
        Desktop().Start(install, {"-mirror:1", "-rate:1024"}, install / "Varnholt Patcher.exe");
    CWindows windows = WaitForWindow();
    ASSERT_NE(nullptr, CWineDesktop::MainWindow(windows)) << program->Err();
    const CWindow start = *Control(windows, 1);
    Desktop().Click(start.CentreX(), start.CentreY());
    Desktop().MovePointer(1, 1);

    std::set<std::string> statuses;
    windows = WaitFor(
        [&](const CWindows& now)
        {
            const CWindow* pStatus = Control(now, 1004);
            if (pStatus != nullptr)
            {
                statuses.insert(pStatus->strText);
            }
            return pStatus != nullptr && pStatus->strText == kClosingLine && !program->IsRunning();
        },
        90000);
    ASSERT_NE(nullptr, Control(windows, 1004)) << program->Err();
    EXPECT_EQ(kClosingLine, Control(windows, 1004)->strText);
    EXPECT_EQ(1u, statuses.count("Updating the updater"));
    // The old process has ended, cleanly; the window showing the closing line is the new program's.
    ExpectEndedCleanly(*program, 0);
    EXPECT_TRUE(ReadFile(install / "Varnholt Patcher.exe") == strNew) << "the new program is not in place";
    EXPECT_FALSE(fs::exists(install / "ZentorUpdate.exe"));
    ClientFileMap expected = m_client;
    expected["updater.ini"] = ReadFile(install / "updater.ini");
    expected["Varnholt Patcher.exe"] = strNew;
    EXPECT_EQ("", DifferingPaths(expected, InstalledFiles(install)));

    // The new window quits as any: Exit, then OK.
    windows = WaitFor([](const CWindows& now) { return Control(now, 1001) != nullptr; });
    ASSERT_NE(nullptr, Control(windows, 1001));
    Desktop().Click(Control(windows, 1001)->CentreX(), Control(windows, 1001)->CentreY());
    windows = WaitFor([](const CWindows& now) { return BoxButton(now, "OK") != nullptr; });
    ASSERT_NE(nullptr, BoxButton(windows, "OK"));
    Desktop().Click(BoxButton(windows, "OK")->CentreX(), BoxButton(windows, "OK")->CentreY());
    EXPECT_TRUE(WaitUntil([&] { return CWineDesktop::MainWindow(Desktop().Probe()) == nullptr; }, 20000))
        << "the new window is still there";
    KillProcessesIn(install);
}

} // namespace
