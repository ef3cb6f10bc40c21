// The main window's runs: Start in pack mode and in update mode against a real nginx, the Play state, the
// game launch and its failure, quitting in the middle of a transfer, and screenshots of each state.
#include "update/update_worker.h"
#include "updater_dlg_test_support.h"

#include "app/game_launcher.h"
#include "controls/qt/skin_resources.h"
#include "support/published_client.h"
#include "support/recording_view.h"

#include <QImage>
#include <QPixmap>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace dlg_test;

namespace
{

// The status lines as they reach the screen: the label's text at each of its paints, repeats left out.
class CPaintedLines : public QObject
{
public:
    explicit CPaintedLines(CStatusLabel& label) : m_label(label) { m_label.installEventFilter(this); }
    ~CPaintedLines() override { m_label.removeEventFilter(this); }

    std::vector<std::string> m_lines;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pObject == &m_label && pEvent->type() == QEvent::Paint)
        {
            const std::string strText = m_label.GetText().toStdString();
            if (!strText.empty() && (m_lines.empty() || m_lines.back() != strText))
            {
                m_lines.push_back(strText);
            }
        }
        return false;
    }

private:
    CStatusLabel& m_label;
};

// The status lines as the window takes them from the run: every one, in order.
struct CTakenLines
{
    explicit CTakenLines(CUpdaterDlg& dlg)
    {
        m_connection = QObject::connect(&dlg, &CUpdaterDlg::StatusLineTaken,
                                        [this](const QString& strLine) { m_lines.push_back(strLine.toStdString()); });
    }
    ~CTakenLines() { QObject::disconnect(m_connection); }
    CTakenLines(const CTakenLines&) = delete;
    CTakenLines& operator=(const CTakenLines&) = delete;

    std::vector<std::string> m_lines;
    QMetaObject::Connection m_connection;
};

// Whether every line of painted appears in lines, in the same order.
bool IsInOrderWithin(const std::vector<std::string>& painted, const std::vector<std::string>& lines)
{
    auto it = lines.begin();
    for (const std::string& strLine : painted)
    {
        it = std::find(it, lines.end(), strLine);
        if (it == lines.end())
        {
            return false;
        }
        ++it;
    }
    return true;
}

// The game's stand-in: leaves a mark in the folder it was started in.
const char* const kStandInGame = "#!/bin/sh\necho started > kelvorn-started.txt\n";

class UpdaterDlgRunTest : public ::testing::Test
{
protected:
    void SetUp() override { QCoreApplication::setApplicationName(QStringLiteral("ZentorUpdate")); }

    // nginx sends the files of the "slow" folder at 2 MB/s.
    fs::path Mirror(const std::string& strFolder = "mirror") const { return m_server.Www() / strFolder; }
    fs::path Install() const { return m_server.Temp() / "install"; }

    // Packs client into the mirror folder as the publisher would (archives and patch.dat, sources removed),
    // serves it, and makes an install folder holding stale.
    void Publish(const std::map<std::string, std::string>& client, const std::map<std::string, std::string>& stale,
                 const std::string& strFolder = "mirror")
    {
        for (const auto& [strPath, strContent] : client)
        {
            WriteFile(Mirror(strFolder) / strPath, strContent);
        }
        CRecordingView view({}, -1, true);
        ASSERT_TRUE(PackFolder(Mirror(strFolder), view));
        fs::create_directories(Install());
        for (const auto& [strPath, strContent] : stale)
        {
            WriteFile(Install() / strPath, strContent);
        }
        ASSERT_TRUE(m_server.Start());
        m_server.SetMirrorList(m_server.Host() + "/" + strFolder + " Test mirror\n");
    }

    std::unique_ptr<CDlgUnderTest> Open(std::vector<std::string> arguments = {"ZentorUpdate"})
    {
        auto p = std::make_unique<CDlgUnderTest>(std::move(arguments), TestSettings(m_server.Host()));
        p->dlg->Create();
        return p;
    }

    // Presses Start and waits until the run has ended.
    static bool RunToEnd(CDlgUnderTest& t)
    {
        t.dlg->StartButton().click();
        return t.WaitForRunEnd();
    }

    CUpdateServer m_server;
};

const std::map<std::string, std::string> kClient = {
    {"Kelvorn.ini", "[game]\nserver=varnholt\n"},
    {"empty.txt", ""},
    {"data/maps/world.map", RandomBytes(300000, 7)},
    {"textures/stone.dds", RandomBytes(70000, 8)},
    {"system/kelvorn.exe", kStandInGame},
};

const std::map<std::string, std::string> kStale = {
    {"Kelvorn.ini", "[game]\nserver=old\n"},
    {"empty.txt", ""},
    {"data/maps/world.map", RandomBytes(300000, 9)},
};

struct PackCase
{
    const char* pszName;
    std::vector<std::string> arguments;
    bool bDelete;
};

void PrintTo(const PackCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class UpdaterDlgPackTest : public UpdaterDlgRunTest, public ::testing::WithParamInterface<PackCase>
{
};

TEST_P(UpdaterDlgPackTest, StartRunsThePackWorkerAndNeverPlays)
{
    const PackCase& c = GetParam();
    ASSERT_TRUE(m_server.Start());
    TempDir folder;
    for (const auto& [strPath, strContent] : kClient)
    {
        WriteFile(folder / strPath, strContent);
    }
    ScopedCurrentDir cd(folder.Path());
    auto t = Open(c.arguments);
    t->FakeLauncher(true);
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_TRUE(RunToEnd(*t));
    EXPECT_TRUE(WaitFor([&] { return dlg.StatusLabel().GetText() == kClosingLine; }));

    std::set<std::string> expected = {"patch.dat", "release.dat"};
    for (const auto& [strPath, strContent] : kClient)
    {
        expected.insert(strPath + ".pack");
        if (!c.bDelete)
        {
            expected.insert(strPath);
        }
    }
    std::set<std::string> files;
    for (const auto& [strPath, strContent] : TreeContents(folder.Path()))
    {
        files.insert(strPath);
    }
    EXPECT_EQ(expected, files);

    // No Play state: Start stays disabled with its own images, and pressing it does nothing.
    EXPECT_FALSE(dlg.StartButton().isEnabled());
    EXPECT_EQ("Start client update", dlg.StartButton().GetToolTipText().toStdString());
    dlg.StartButton().click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.IsWorkerRunning());
    EXPECT_EQ(0, t->nLaunches);
    EXPECT_FALSE(t->quitCode.has_value());
    EXPECT_TRUE(dlg.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Switches, UpdaterDlgPackTest,
                         ::testing::Values(PackCase{"Pack", {"ZentorUpdate", "-pack"}, false},
                                           PackCase{"PackDelete", {"ZentorUpdate", "/pack", "-DELETE"}, true}),
                         [](const ::testing::TestParamInfo<PackCase>& info) { return info.param.pszName; });

TEST_F(UpdaterDlgRunTest, UpdateEndsInThePlayStateAndPlayStartsTheGame)
{
    Publish(kClient, kStale);
    ScopedCurrentDir cd(Install());
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_EQ(1, dlg.MirrorCombo().count());

    CPaintedLines painted(dlg.StatusLabel());
    CTakenLines taken(dlg);
    dlg.StartButton().click();
    EXPECT_FALSE(dlg.StartButton().isEnabled());
    // A second press while the run is active does nothing.
    dlg.StartButton().click();
    ASSERT_TRUE(t->WaitForRunEnd());

    EXPECT_EQ(kClosingLine, dlg.StatusLabel().GetText().toStdString());
    const std::vector<std::string> expectedLines = {
        "Downloading update information",
        "Verifying: Kelvorn.ini",
        "Downloading: Kelvorn.ini",
        "Unpacking: Kelvorn.ini",
        "Verifying: data\\maps\\world.map",
        "Downloading: data\\maps\\world.map",
        "Unpacking: data\\maps\\world.map",
        "Verifying: empty.txt",
        "Verifying: system\\kelvorn.exe",
        "Downloading: system\\kelvorn.exe",
        "Unpacking: system\\kelvorn.exe",
        "Verifying: textures\\stone.dds",
        "Downloading: textures\\stone.dds",
        "Unpacking: textures\\stone.dds",
        kClosingLine,
    };
    // Every line reaches the window in order; the label paints the latest at its own pace, never an older
    // line after a newer one, and ends on the closing line.
    EXPECT_EQ(expectedLines, taken.m_lines);
    EXPECT_TRUE(WaitFor([&] { return !painted.m_lines.empty() && painted.m_lines.back() == kClosingLine; }));
    EXPECT_TRUE(IsInOrderWithin(painted.m_lines, expectedLines)) << ::testing::PrintToString(painted.m_lines);
    EXPECT_EQ(static_cast<int>(kClient.size()), dlg.TotalProgress().GetRange(false));
    EXPECT_EQ(dlg.TotalProgress().GetRange(false), dlg.TotalProgress().GetPos());
    EXPECT_GT(dlg.FileProgress().GetRange(false), 0);
    EXPECT_EQ(dlg.FileProgress().GetRange(false), dlg.FileProgress().GetPos());
    EXPECT_TRUE(dlg.StartButton().isEnabled());
    EXPECT_EQ("Play Now On Varnholt", dlg.StartButton().GetToolTipText().toStdString());
    CSkinButton play;
    play.SetImages(IDB_PLAY_HOT, QColor(255, 0, 255), IDB_PLAY, QColor(255, 0, 255));
    EXPECT_EQ(play.GetImage(CSkinButton::imageHot), dlg.StartButton().GetImage(CSkinButton::imageHot));
    EXPECT_EQ(play.GetImage(CSkinButton::imageNormal), dlg.StartButton().GetImage(CSkinButton::imageNormal));
    EXPECT_EQ(kClient, TreeContents(Install()));
    EXPECT_FALSE(t->quitCode.has_value());

    // Play: the real launcher starts the stand-in, and the window quits.
    dlg.StartButton().click();
    EXPECT_FALSE(dlg.StartButton().isEnabled());
    ASSERT_TRUE(WaitFor([&] { return t->quitCode.has_value(); }));
    EXPECT_EQ(0, *t->quitCode);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(WaitFor([&] { return ReadFile(Install() / "kelvorn-started.txt") == "started\n"; }));
    EXPECT_TRUE(t->opened.empty());
}

TEST_F(UpdaterDlgRunTest, PlayWithoutAGameClientTellsSoAndStillQuits)
{
    std::map<std::string, std::string> client = kClient;
    client.erase("system/kelvorn.exe");
    Publish(client, kStale);
    ScopedCurrentDir cd(Install());
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_TRUE(RunToEnd(*t));
    ASSERT_TRUE(dlg.StartButton().isEnabled());
    ASSERT_FALSE(fs::exists(Install() / "system/kelvorn.exe"));

    CBoxAnswerer answerer(QMessageBox::Ok);
    dlg.StartButton().click();
    ASSERT_TRUE(answerer.Seen().bSeen);
    EXPECT_EQ(kLaunchFailedText, answerer.Seen().strText.toStdString());
    EXPECT_EQ("Could not launch Kelvorn client !\n", answerer.Seen().strText.toStdString());
    // Captioned with the running executable's name: this test program's.
    EXPECT_EQ("varnholt_gui_tests", answerer.Seen().strTitle.toStdString());
    EXPECT_EQ(QMessageBox::Warning, answerer.Seen().icon);
    EXPECT_EQ(QMessageBox::StandardButtons(QMessageBox::Ok), answerer.Seen().buttons);
    ASSERT_TRUE(WaitFor([&] { return t->quitCode.has_value(); }));
    EXPECT_EQ(0, *t->quitCode);
    EXPECT_FALSE(dlg.isVisible());
}

// How the window's painting is held up while a run reports.
enum class EPainting
{
    Normal,
    Slow,    // every paint of the status line and the bars takes 40 ms more
    Blocked, // the user-interface thread handles no event at all until the run's thread has ended
};

// Holds up every paint of the watched widgets.
class CSlowPaints : public QObject
{
public:
    explicit CSlowPaints(std::vector<QWidget*> widgets) : m_widgets(std::move(widgets))
    {
        for (QWidget* pWidget : m_widgets)
        {
            pWidget->installEventFilter(this);
        }
    }
    ~CSlowPaints() override
    {
        for (QWidget* pWidget : m_widgets)
        {
            pWidget->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
        {
            QThread::msleep(40);
        }
        return false;
    }

private:
    std::vector<QWidget*> m_widgets;
};

// What the window shows when a run has ended.
struct CEndState
{
    std::vector<std::string> taken;
    std::string strLast;
    std::string strLastPainted;
    int nFileUpper = 0;
    int nFilePos = 0;
    int nTotalUpper = 0;
    int nTotalPos = 0;
    bool bPlay = false;
    bool operator==(const CEndState&) const = default;
};

void PrintTo(const CEndState& s, std::ostream* pOut)
{
    *pOut << ::testing::PrintToString(s.taken) << " last \"" << s.strLast << "\" painted \"" << s.strLastPainted
          << "\" file " << s.nFilePos << "/" << s.nFileUpper << " total " << s.nTotalPos << "/" << s.nTotalUpper
          << (s.bPlay ? " play" : "");
}

class UpdaterDlgPaintingTest : public UpdaterDlgRunTest
{
protected:
    // One update of a fresh copy of the stale install, painted as given.
    CEndState RunPainted(EPainting painting)
    {
        fs::remove_all(Install());
        fs::create_directories(Install());
        for (const auto& [strPath, strContent] : kStale)
        {
            WriteFile(Install() / strPath, strContent);
        }
        ScopedCurrentDir cd(Install());
        auto t = Open();
        CUpdaterDlg& dlg = *t->dlg;
        CPaintedLines painted(dlg.StatusLabel());
        CTakenLines taken(dlg);
        std::unique_ptr<CSlowPaints> slow;
        if (painting == EPainting::Slow)
        {
            slow = std::make_unique<CSlowPaints>(
                std::vector<QWidget*>{&dlg.StatusLabel(), &dlg.FileProgress(), &dlg.TotalProgress()});
        }
        dlg.StartButton().click();
        if (painting == EPainting::Blocked)
        {
            // A run that waited for the window would never end here.
            for (int i = 0; i < 6000 && dlg.IsWorkerThreadRunning(); ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(dlg.IsWorkerThreadRunning()) << "the run waited for the window";
        }
        EXPECT_TRUE(t->WaitForRunEnd());
        // The window's last paints, whenever they come.
        EXPECT_TRUE(WaitFor([&] { return !painted.m_lines.empty() && painted.m_lines.back() == kClosingLine; }));
        EXPECT_TRUE(IsInOrderWithin(painted.m_lines, taken.m_lines)) << ::testing::PrintToString(painted.m_lines);
        EXPECT_EQ(kClient, TreeContents(Install()));
        CEndState state;
        state.taken = taken.m_lines;
        state.strLast = dlg.StatusLabel().GetText().toStdString();
        state.strLastPainted = painted.m_lines.empty() ? "" : painted.m_lines.back();
        state.nFileUpper = dlg.FileProgress().GetRange(false);
        state.nFilePos = dlg.FileProgress().GetPos();
        state.nTotalUpper = dlg.TotalProgress().GetRange(false);
        state.nTotalPos = dlg.TotalProgress().GetPos();
        state.bPlay =
            dlg.StartButton().isEnabled() && dlg.StartButton().GetToolTipText().toStdString() == "Play Now On Varnholt";
        return state;
    }
};

// What the player sees at the end does not depend on how fast the window paints: the same lines, in the same
// order, the same bars and the Play state, whether painting is quick, slow, or held up until the run is over.
TEST_F(UpdaterDlgPaintingTest, TheRunEndsWithTheSameLinesAndBarsHoweverSlowThePainting)
{
    Publish(kClient, kStale);
    const CEndState normal = RunPainted(EPainting::Normal);
    EXPECT_EQ(kClosingLine, normal.strLast);
    EXPECT_EQ(kClosingLine, normal.strLastPainted);
    EXPECT_EQ(static_cast<int>(kClient.size()), normal.nTotalUpper);
    EXPECT_EQ(normal.nTotalUpper, normal.nTotalPos);
    EXPECT_GT(normal.nFileUpper, 0);
    EXPECT_EQ(normal.nFileUpper, normal.nFilePos);
    EXPECT_TRUE(normal.bPlay);
    EXPECT_EQ(normal, RunPainted(EPainting::Slow));
    EXPECT_EQ(normal, RunPainted(EPainting::Blocked));
}

// A mirror whose one archive is large enough that a quit lands in the middle of its transfer.
class UpdaterDlgQuitMidRunTest : public UpdaterDlgRunTest, public ::testing::WithParamInterface<int>
{
protected:
    static constexpr uintmax_t kArchiveSize = 256ull << 20;

    void SetUp() override
    {
        UpdaterDlgRunTest::SetUp();
        // Content never unpacked: the run is stopped while it downloads.
        WriteFile(Mirror() / "patch.dat", "0x12345678\tdata\\big.bin\n");
        WriteFile(Mirror() / "data/big.bin.pack", "");
        fs::resize_file(Mirror() / "data/big.bin.pack", kArchiveSize);
        fs::create_directories(Install());
        ASSERT_TRUE(m_server.Start());
        m_server.SetMirrorList(m_server.Host() + "/mirror Test mirror\n");
    }
};

TEST_P(UpdaterDlgQuitMidRunTest, QuitStopsTheRunAndLeavesOnlyAResumableArchive)
{
    enum
    {
        kExitButton,
        kWindowClose,
        kDestroy,
    };
    ScopedCurrentDir cd(Install());
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    dlg.StartButton().click();
    ASSERT_TRUE(WaitFor(
        [&]
        {
            return dlg.StatusLabel().GetText() == "Downloading: data\\big.bin" && dlg.FileProgress().GetPos() > 0 &&
                   dlg.FileProgress().GetPos() < dlg.FileProgress().GetRange(false);
        }));

    if (GetParam() == kDestroy)
    {
        t->dlg.reset();
    }
    else
    {
        CBoxAnswerer answerer(QMessageBox::Ok);
        if (GetParam() == kExitButton)
        {
            dlg.ExitButton().click();
        }
        else
        {
            dlg.close();
        }
        ASSERT_TRUE(WaitFor([&] { return t->quitCode.has_value(); }));
        EXPECT_TRUE(answerer.Seen().bSeen);
        EXPECT_EQ(0, *t->quitCode);
        EXPECT_FALSE(dlg.IsWorkerRunning());
        EXPECT_FALSE(dlg.isVisible());
    }

    // Nothing half-written: no data\big.bin, only the partial archive that the next start continues, and the
    // validator it is continued with.
    const std::string strArchive = LocalArchiveName("data\\big.bin").substr(2);
    EXPECT_EQ((std::set<std::string>{strArchive, "." + strArchive + ".ifrange.tmp"}), TreeListing(Install()));
    EXPECT_LT(fs::file_size(Install() / strArchive), kArchiveSize);
}

std::string QuitWayName(const ::testing::TestParamInfo<int>& info)
{
    const char* const names[] = {"ExitButton", "WindowClose", "Destroy"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, UpdaterDlgQuitMidRunTest, ::testing::Values(0, 1, 2), QuitWayName);

// Screenshots of the window when ready, while running and in the Play state, with the news page loaded,
// written to the build folder.
TEST_F(UpdaterDlgRunTest, ScreenshotsOfEachState)
{
    std::map<std::string, std::string> client = kClient;
    client["data/sounds/intro.ogg"] = RandomBytes(6 << 20, 10);
    // Served slowly, so that the window shows the large file's transfer halfway: its archive is fetched ahead
    // of its turn, and on a fast mirror it would be complete by then.
    Publish(client, kStale, "slow");
    ScopedCurrentDir cd(Install());
    auto t = Open();
    t->FakeLauncher(true);
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_TRUE(t->WaitForNews());
    // The page paints asynchronously: wait until its heading's colour shows in the panel.
    const auto newsPainted = [&]
    {
        const QImage image = dlg.Browser().grab().toImage();
        for (int y = 0; y < image.height(); y += 2)
        {
            for (int x = 0; x < image.width(); x += 2)
            {
                const QRgb px = image.pixel(x, y);
                if (qRed(px) > 200 && qGreen(px) > 150 && qBlue(px) < 140)
                {
                    return true;
                }
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(newsPainted));

    const auto shoot = [&](const char* pszName)
    {
        const QImage image = dlg.grab().toImage();
        EXPECT_EQ(QSize(625, 390), image.size()) << pszName;
        const fs::path path = fs::path(VARNHOLT_BINARY_DIR) / (std::string("window-") + pszName + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
        return image;
    };
    const QImage ready = shoot("ready");
    // The background outside the controls is the skin itself.
    const QImage skin = LoadBitmapResource(IDB_BACKGROUND);
    for (const QPoint pt : {QPoint(5, 5), QPoint(300, 20), QPoint(10, 380), QPoint(200, 370)})
    {
        EXPECT_EQ(skin.pixel(pt) & 0xFFFFFF, ready.pixel(pt) & 0xFFFFFF) << pt.x() << "," << pt.y();
    }

    dlg.StartButton().click();
    ASSERT_TRUE(WaitFor(
        [&]
        {
            return dlg.StatusLabel().GetText() == "Downloading: data\\sounds\\intro.ogg" &&
                   dlg.FileProgress().GetPos() > dlg.FileProgress().GetRange(false) / 3 &&
                   dlg.FileProgress().GetPos() < dlg.FileProgress().GetRange(false) * 2 / 3;
        }));
    const QImage running = shoot("running");
    ASSERT_TRUE(t->WaitForRunEnd());
    ASSERT_TRUE(dlg.StartButton().isEnabled());
    const QImage play = shoot("play");

    // The Start button's face differs between the states; the file bar is part filled while running.
    const QRect rcStart = dlg.StartButton().geometry();
    EXPECT_NE(ready.copy(rcStart), play.copy(rcStart));
    EXPECT_NE(ready.copy(rcStart), running.copy(rcStart));
    const QRect rcFile = dlg.FileProgress().geometry();
    const QColor fill(98, 58, 42);
    const QColor track(243, 237, 225);
    EXPECT_EQ(fill.rgb() & 0xFFFFFF, running.pixel(rcFile.left() + 2, rcFile.center().y()) & 0xFFFFFF);
    EXPECT_EQ(track.rgb() & 0xFFFFFF, running.pixel(rcFile.right() - 2, rcFile.center().y()) & 0xFFFFFF);
    EXPECT_EQ(fill.rgb() & 0xFFFFFF, play.pixel(rcFile.right() - 2, rcFile.center().y()) & 0xFFFFFF);
}

} // namespace
