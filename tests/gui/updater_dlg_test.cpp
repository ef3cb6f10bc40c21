// The main window: its form, its controls and their set-up, the mirror selector, the commands, and the main
// window view as the workers use it.
#include "browser/page_click.h"
#include "updater_dlg_test_support.h"

#include "controls/qt/skin_resources.h"
#include "support/loopback_listener.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dlg_test;

namespace
{

class UpdaterDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("ZentorUpdate"));
        m_server.SetMirrorList("alpha.example First mirror\r\nbeta.example:8080/files Second mirror\r\n");
        ASSERT_TRUE(m_server.Start());
    }

    // A shown dialog on the test server (or on strServer) with these arguments.
    std::unique_ptr<CDlgUnderTest> Open(std::vector<std::string> arguments = {"ZentorUpdate"},
                                        const std::string& strServer = {})
    {
        auto p = std::make_unique<CDlgUnderTest>(std::move(arguments),
                                                 TestSettings(strServer.empty() ? m_server.Host() : strServer));
        p->dlg->Create();
        // The window system exposes a shown window a little later; until then nothing can be painted.
        WaitFor([&] { return p->dlg->windowHandle() != nullptr && p->dlg->windowHandle()->isExposed(); });
        return p;
    }

    static void SendKey(QWidget* pWidget, int nKey)
    {
        QKeyEvent press(QEvent::KeyPress, nKey, Qt::NoModifier);
        QApplication::sendEvent(pWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, nKey, Qt::NoModifier);
        QApplication::sendEvent(pWidget, &release);
    }

    CUpdateServer m_server;
};

TEST_F(UpdaterDlgTest, WindowIsBorderlessFixedSizeAndCentred)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(QSize(625, 390), dlg.size());
    EXPECT_EQ(QSize(625, 390), dlg.minimumSize());
    EXPECT_EQ(QSize(625, 390), dlg.maximumSize());
    EXPECT_EQ(Qt::Window, dlg.windowType()); // a task-bar entry of its own
    EXPECT_TRUE(dlg.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ("Varnholt - Client Updater", dlg.windowTitle().toStdString());
    EXPECT_FALSE(dlg.windowIcon().isNull());
    EXPECT_EQ(625, dlg.Background().GetWidth());
    EXPECT_EQ(390, dlg.Background().GetHeight());

    const QRect rcWork = dlg.screen()->availableGeometry();
    EXPECT_EQ(rcWork.x() + (rcWork.width() - 625) / 2, dlg.x());
    EXPECT_EQ(rcWork.y() + (rcWork.height() - 390) / 2, dlg.y());
}

TEST_F(UpdaterDlgTest, ControlsSitAtTheirPlaces)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    const struct
    {
        const char* pszName;
        QWidget* pControl;
        QRect rc;
    } cases[] = {
        {"minimise", &dlg.MinimizeButton(), {583, 3, 14, 14}},   {"close", &dlg.CloseButton(), {603, 3, 14, 14}},
        {"start", &dlg.StartButton(), {26, 332, 102, 23}},       {"vote", &dlg.VoteButton(), {264, 332, 102, 23}},
        {"exit", &dlg.ExitButton(), {504, 332, 102, 23}},        {"file bar", &dlg.FileProgress(), {113, 300, 490, 9}},
        {"total bar", &dlg.TotalProgress(), {113, 315, 490, 9}}, {"status", &dlg.StatusLabel(), {113, 283, 490, 14}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(&dlg, c.pControl->parentWidget()) << c.pszName;
        EXPECT_TRUE(c.pControl->isVisible()) << c.pszName;
        EXPECT_EQ(c.rc, c.pControl->geometry()) << c.pszName;
    }

    // The combo box keeps its template place: 314, 20, 90 dialog units at base units 6 x 13.
    QComboBox& combo = dlg.MirrorCombo();
    EXPECT_EQ(&dlg, combo.parentWidget());
    EXPECT_EQ(471, combo.x());
    EXPECT_EQ(32, combo.y());
    EXPECT_EQ(135, combo.width());
    EXPECT_FALSE(combo.isEditable());
    EXPECT_EQ(QRect(471, 32, 135, 126), CUpdaterDlg::DialogUnitsToPixels(QRect(314, 20, 90, 78)));

    // Laying out again (any size notification) keeps every place.
    dlg.resize(700, 500);
    QCoreApplication::processEvents();
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.rc, c.pControl->geometry()) << c.pszName;
    }
    EXPECT_EQ(QPoint(471, 32), combo.pos());
}

TEST_F(UpdaterDlgTest, SkinSetUpOfBarsStatusAndButtons)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    for (CSkinProgressCtrl* pBar : {&dlg.FileProgress(), &dlg.TotalProgress()})
    {
        EXPECT_EQ(QColor(243, 237, 225), pBar->GetTrackColor());
        EXPECT_EQ(QColor(98, 58, 42), pBar->GetFillColor());
        EXPECT_EQ(0, pBar->GetRange(true));
        EXPECT_EQ(100, pBar->GetRange(false));
        EXPECT_EQ(0, pBar->GetPos());
        EXPECT_FALSE(pBar->IsLabelShown());
    }
    EXPECT_EQ(&dlg.Background(), dlg.StatusLabel().GetSkin());
    EXPECT_EQ(QPoint(113, 285), dlg.StatusLabel().GetSkinOffset());

    const struct
    {
        const char* pszName;
        CSkinButton* pButton;
        unsigned nHot;
        unsigned nNormal;
        const char* pszToolTip;
    } cases[] = {
        {"close", &dlg.CloseButton(), IDB_CLOSE_HOT, IDB_CLOSE, "Exit Varnholt Updater"},
        {"minimise", &dlg.MinimizeButton(), IDB_MINIMIZE_HOT, IDB_MINIMIZE, "Minimize Varnholt Updater"},
        {"start", &dlg.StartButton(), IDB_START_HOT, IDB_START, "Start client update"},
        {"vote", &dlg.VoteButton(), IDB_VOTE_HOT, IDB_VOTE, "Vote for Varnholt"},
        {"exit", &dlg.ExitButton(), IDB_EXIT_HOT, IDB_EXIT, "Exit Varnholt Updater"},
    };
    for (const auto& c : cases)
    {
        CSkinButton expected;
        expected.SetImages(c.nHot, QColor(255, 0, 255), c.nNormal, QColor(255, 0, 255));
        EXPECT_EQ(expected.GetImage(CSkinButton::imageHot), c.pButton->GetImage(CSkinButton::imageHot)) << c.pszName;
        EXPECT_EQ(expected.GetImage(CSkinButton::imageNormal), c.pButton->GetImage(CSkinButton::imageNormal))
            << c.pszName;
        EXPECT_TRUE(c.pButton->HasImage(CSkinButton::imageDisabled)) << c.pszName;
        EXPECT_EQ(c.pszToolTip, c.pButton->GetToolTipText().toStdString()) << c.pszName;
        EXPECT_TRUE(c.pButton->IsToolTipActive()) << c.pszName;
        EXPECT_EQ(QPoint(0, 0), c.pButton->GetPressShift()) << c.pszName;
        EXPECT_FALSE(c.pButton->GetHoverFrame()) << c.pszName;
        EXPECT_EQ(0, c.pButton->GetImageAlign()) << c.pszName;
        EXPECT_TRUE(c.pButton->HasHoverCursor()) << c.pszName;
        EXPECT_EQ(Qt::PointingHandCursor, c.pButton->cursor().shape()) << c.pszName;
        EXPECT_TRUE(c.pButton->isEnabled()) << c.pszName;
    }
    EXPECT_TRUE(dlg.StartButton().IsDefault());
}

TEST_F(UpdaterDlgTest, MirrorListFillsTheSelectorBeforeTheWindowShows)
{
    CDlgUnderTest t({"ZentorUpdate"}, TestSettings(m_server.Host()));
    // What the selector held when the window first became visible.
    int nItemsAtShow = -1;
    struct CShowWatch : QObject
    {
        CUpdaterDlg* pDlg;
        int* pnItems;
        bool eventFilter(QObject* pObject, QEvent* pEvent) override
        {
            if (pObject == pDlg && pEvent->type() == QEvent::Show && *pnItems < 0)
            {
                *pnItems = pDlg->MirrorCombo().count();
            }
            return false;
        }
    } watch;
    watch.pDlg = t.dlg.get();
    watch.pnItems = &nItemsAtShow;
    t.dlg->installEventFilter(&watch);
    t.dlg->Create();
    t.dlg->removeEventFilter(&watch);

    EXPECT_EQ(2, nItemsAtShow);
    QComboBox& combo = t.dlg->MirrorCombo();
    ASSERT_EQ(2, combo.count());
    EXPECT_EQ("First mirror", combo.itemText(0).toStdString());
    EXPECT_EQ("Second mirror", combo.itemText(1).toStdString());
    EXPECT_EQ(0, combo.currentIndex());
    EXPECT_EQ((MirrorList{"alpha.example", "beta.example:8080/files"}), t.dlg->GetMirrors());
    EXPECT_EQ(0, t.dlg->GetMirrorSelection());
    combo.setCurrentIndex(1);
    EXPECT_EQ(1, t.dlg->GetMirrorSelection());
}

struct MirrorSwitchCase
{
    const char* pszName;
    std::vector<std::string> arguments;
    int nSelection;              // what the selector starts on
    std::size_t nItems;          // how many mirrors it offers
    const char* pszSelectedHost; // the host the run would take, or null for none
};

void PrintTo(const MirrorSwitchCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class UpdaterDlgMirrorSwitchTest : public UpdaterDlgTest, public ::testing::WithParamInterface<MirrorSwitchCase>
{
};

// -mirror:N starts the selector on the N-th mirror of the list; -mirror:HOST offers that one mirror and fetches
// no list (the server's list would offer two).
TEST_P(UpdaterDlgMirrorSwitchTest, TheSelectionStartsWhereTheSwitchSays)
{
    const MirrorSwitchCase& c = GetParam();
    auto t = Open(c.arguments);
    CUpdaterDlg& dlg = *t->dlg;
    EXPECT_EQ(c.nItems, static_cast<std::size_t>(dlg.MirrorCombo().count()));
    EXPECT_EQ(c.nSelection, dlg.MirrorCombo().currentIndex());
    EXPECT_EQ(c.nSelection, dlg.GetMirrorSelection());
    const std::optional<std::string> selected = static_cast<CMainWindowView&>(dlg).GetSelectedMirror();
    if (c.pszSelectedHost == nullptr)
    {
        EXPECT_FALSE(selected.has_value());
    }
    else
    {
        EXPECT_EQ(std::optional<std::string>(c.pszSelectedHost), selected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, UpdaterDlgMirrorSwitchTest,
    ::testing::Values(MirrorSwitchCase{"None", {"ZentorUpdate"}, 0, 2, "alpha.example"},
                      MirrorSwitchCase{"First", {"ZentorUpdate", "-mirror:0"}, 0, 2, "alpha.example"},
                      MirrorSwitchCase{"Second", {"ZentorUpdate", "-MIRROR:1"}, 1, 2, "beta.example:8080/files"},
                      MirrorSwitchCase{"BeyondTheList", {"ZentorUpdate", "-mirror:2"}, -1, 2, nullptr},
                      MirrorSwitchCase{
                          "Host", {"ZentorUpdate", "-mirror:gamma.example:81/m"}, 0, 1, "gamma.example:81/m"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A description longer than the selector is wide: its list opens wide enough to show it whole, and the closed
// selector tells it in its tooltip.
TEST_F(UpdaterDlgTest, TheMirrorSelectorShowsItsLongestDescriptionWhole)
{
    const std::string strLong = "Varnholt Europe West, Frankfurt am Main (1 Gbit/s, preferred for the EU)";
    m_server.SetMirrorList("alpha.example Short\r\nbeta.example " + strLong + "\r\n");
    auto t = Open({"ZentorUpdate", "-mirror:1"});
    QComboBox& combo = t->dlg->MirrorCombo();
    ASSERT_EQ(2, combo.count());
    const std::string strShown = combo.itemText(1).toStdString();
    // The list keeps at most kMirrorFieldMax characters of a description; what it keeps is shown whole.
    EXPECT_EQ(strLong.substr(0, kMirrorFieldMax), strShown);
    const int nTextWidth = combo.view()->fontMetrics().horizontalAdvance(combo.itemText(1));
    EXPECT_GT(nTextWidth, combo.width()) << "the test's description should not fit the closed selector";
    EXPECT_GE(combo.view()->minimumWidth(), nTextWidth);
    EXPECT_EQ(strShown, combo.toolTip().toStdString());
    EXPECT_EQ(strShown, combo.itemData(1, Qt::ToolTipRole).toString().toStdString());
    combo.setCurrentIndex(0);
    EXPECT_EQ("Short", combo.toolTip().toStdString());
}

TEST_F(UpdaterDlgTest, MirrorListWithoutEntriesSelectsNothing)
{
    // A text that yields no line: fetched, item 0 "selected" on an empty selector, which stays empty.
    m_server.SetMirrorList("\r\n\n   \n");
    auto t = Open();
    EXPECT_EQ(0, t->dlg->MirrorCombo().count());
    EXPECT_EQ(-1, t->dlg->GetMirrorSelection());
    EXPECT_TRUE(t->dlg->GetMirrors().empty());
}

TEST_F(UpdaterDlgTest, UnreachableServerLeavesAnEmptySelectorAndAWorkingWindow)
{
    auto t = Open({"ZentorUpdate"}, "127.0.0.1:" + std::to_string(FindFreePort()));
    CUpdaterDlg& dlg = *t->dlg;
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(0, dlg.MirrorCombo().count());
    EXPECT_EQ(-1, dlg.GetMirrorSelection());
    EXPECT_TRUE(dlg.GetMirrors().empty());

    // The news panel shows the engine's error page once it completes.
    ASSERT_TRUE(t->WaitForNews());
    EXPECT_EQ(QRect(23, 68, 585, 200), dlg.Browser().geometry());

    SendKey(&dlg, Qt::Key_Escape);
    ASSERT_EQ(1u, t->opened.size());
    EXPECT_EQ(kTestVoteUrl, t->opened[0].toString().toStdString());

    // Enter presses Start: a run without a mirror ends with its error line, leaving Start disabled.
    dlg.StartButton().setFocus();
    SendKey(&dlg, Qt::Key_Return);
    EXPECT_FALSE(dlg.StartButton().isEnabled());
    ASSERT_TRUE(t->WaitForRunEnd());
    EXPECT_TRUE(WaitFor([&] { return dlg.StatusLabel().GetText() == "Error downloading update information"; }));
    EXPECT_FALSE(dlg.StartButton().isEnabled());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(t->quitCode.has_value());
}

// A loopback port whose listen queue is full: a new connection attempt gets no answer at all, as with an
// update server behind a firewall that drops packets, and waits for the connect timeout.
class CSilentPort
{
public:
    CSilentPort()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_listener.Port()));
        // Connections nobody accepts fill the queue.
        for (int i = 0; i < 4; ++i)
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            m_clients.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~CSilentPort()
    {
        for (const int fd : m_clients)
        {
            ::close(fd);
        }
    }
    std::string Host() const { return m_listener.Host(); }
    bool IsListening() const { return m_listener.Port() != 0; }

private:
    CLoopbackListener m_listener{0};
    std::vector<int> m_clients;
};

// While the mirror list loads, the window's thread keeps handling events; the window shows once the connect
// timeout for the list has passed, with an empty selector.
TEST_F(UpdaterDlgTest, ASilentServerDoesNotFreezeTheEventLoop)
{
    CSilentPort port;
    ASSERT_TRUE(port.IsListening());
    CDlgUnderTest t({"ZentorUpdate"}, TestSettings(port.Host()));
    int nTicks = 0;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++nTicks; });
    timer.start();
    QElapsedTimer elapsed;
    elapsed.start();
    t.dlg->Create();
    const qint64 nMs = elapsed.elapsed();
    timer.stop();

    EXPECT_TRUE(t.dlg->isVisible());
    EXPECT_TRUE(t.dlg->IsMirrorListLoaded());
    EXPECT_EQ(0, t.dlg->MirrorCombo().count());
    // The server was indeed silent: the window waited for the list's connect timeout, and not much longer.
    EXPECT_GE(nMs, kMirrorListConnectTimeoutMs - 500);
    EXPECT_LE(nMs, kMirrorListConnectTimeoutMs + 3000);
    // Timer events came all along (one every 50 ms; half of them is plenty on a busy machine).
    EXPECT_GE(nTicks, static_cast<int>(nMs / 50 / 2)) << nMs << " ms";
}

TEST_F(UpdaterDlgTest, NewsPanelHasNoSizeUntilItsFirstDocument)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    EXPECT_FALSE(dlg.IsNewsShown());
    EXPECT_EQ(QSize(0, 0), dlg.Browser().geometry().size());
    ASSERT_TRUE(t->WaitForNews());
    EXPECT_EQ(QRect(23, 68, 585, 200), dlg.Browser().geometry());
    EXPECT_EQ(m_server.Server().Url("/varnholt/updates/news/news.html"), dlg.Browser().url().toString().toStdString());
    // The page's scripts reach the scripting object the window was given.
    EXPECT_EQ("Wibble", RunScript(dlg.Browser(), "String(window.external.xxyyzz)"));
}

// A news link meant for a new window reaches the same opener as the vote page; the panel keeps the news page.
TEST_F(UpdaterDlgTest, NewsLinksForANewWindowOpenInTheDefaultBrowser)
{
    WriteFile(m_server.Www() / kNewsPath,
              "<html><body><a id='more' href='https://forum.example/thread?id=7' target='_blank'>More</a>"
              "</body></html>");
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_TRUE(t->WaitForNews());
    // A script's click opens nothing; the player's does.
    RunScript(dlg.Browser(), "document.getElementById('more').click(); true");
    WaitFor([] { return false; }, 1000);
    EXPECT_TRUE(t->opened.empty());
    ASSERT_GE(page_test::ClickElement(dlg.Browser(), QStringLiteral("more"), [&] { return !t->opened.empty(); }), 1);
    WaitFor([] { return false; }, 300);
    ASSERT_EQ(1u, t->opened.size());
    EXPECT_EQ("https://forum.example/thread?id=7", t->opened[0].toString().toStdString());
    EXPECT_EQ(m_server.Server().Url("/varnholt/updates/news/news.html"), dlg.Browser().url().toString().toStdString());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(t->quitCode.has_value());
}

TEST_F(UpdaterDlgTest, EscapeAndVoteOpenTheVotePageAndKeepTheWindow)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    SendKey(&dlg, Qt::Key_Escape);
    dlg.VoteButton().click();
    ASSERT_EQ(2u, t->opened.size());
    for (const QUrl& url : t->opened)
    {
        EXPECT_EQ(kTestVoteUrl, url.toString().toStdString());
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(t->quitCode.has_value());
    EXPECT_TRUE(dlg.StartButton().isEnabled());
}

enum class QuitPath
{
    CloseButton,
    ExitButton,
    WindowClose, // the window system's close, as Alt+F4
};

struct QuitCase
{
    const char* pszName;
    QuitPath path;
    QMessageBox::StandardButton answer;
};

void PrintTo(const QuitCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class UpdaterDlgQuitTest : public UpdaterDlgTest, public ::testing::WithParamInterface<QuitCase>
{
};

TEST_P(UpdaterDlgQuitTest, AsksBeforeQuitting)
{
    const QuitCase& c = GetParam();
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    CBoxAnswerer answerer(c.answer);
    switch (c.path)
    {
    case QuitPath::CloseButton:
        dlg.CloseButton().click();
        break;
    case QuitPath::ExitButton:
        dlg.ExitButton().click();
        break;
    case QuitPath::WindowClose:
        dlg.close();
        break;
    }
    ASSERT_TRUE(WaitFor([&] { return answerer.Seen().bSeen; }));
    const CBoxSeen& seen = answerer.Seen();
    EXPECT_EQ("Quit Varnholt Updater ?", seen.strText.toStdString());
    // The caption is the running executable's name (this test program's), not a fixed text nor Qt's
    // application name, which SetUp set to "ZentorUpdate".
    EXPECT_EQ("varnholt_gui_tests", seen.strTitle.toStdString());
    EXPECT_EQ(QMessageBox::Question, seen.icon);
    EXPECT_EQ(QMessageBox::Ok | QMessageBox::Cancel, seen.buttons);

    if (c.answer == QMessageBox::Ok)
    {
        ASSERT_TRUE(WaitFor([&] { return t->quitCode.has_value(); }));
        EXPECT_EQ(0, *t->quitCode);
        EXPECT_FALSE(dlg.isVisible());
    }
    else
    {
        for (int i = 0; i < 5; ++i)
        {
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(t->quitCode.has_value());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(dlg.IsQuitting());
    }
    EXPECT_TRUE(t->opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, UpdaterDlgQuitTest,
                         ::testing::Values(QuitCase{"CloseCancel", QuitPath::CloseButton, QMessageBox::Cancel},
                                           QuitCase{"CloseOk", QuitPath::CloseButton, QMessageBox::Ok},
                                           QuitCase{"ExitCancel", QuitPath::ExitButton, QMessageBox::Cancel},
                                           QuitCase{"ExitOk", QuitPath::ExitButton, QMessageBox::Ok},
                                           QuitCase{"WindowCloseCancel", QuitPath::WindowClose, QMessageBox::Cancel},
                                           QuitCase{"WindowCloseOk", QuitPath::WindowClose, QMessageBox::Ok}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.pszName; });

// Why a run failed, beside its error line: a warning box the worker does not wait for.
TEST_F(UpdaterDlgTest, AnErrorDetailShowsAWarningBoxWithoutHoldingTheWorker)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    CBoxAnswerer answerer(QMessageBox::Ok);
    std::atomic<bool> bReturned{false};
    std::thread worker(
        [&]
        {
            static_cast<CMainWindowView&>(dlg).ShowErrorDetail("not enough disk space: 12.0 MB needed");
            bReturned.store(true);
        });
    worker.join();
    EXPECT_TRUE(bReturned.load()) << "returned before the box was answered";
    ASSERT_TRUE(WaitFor([&] { return answerer.Seen().bSeen; }));
    EXPECT_EQ("not enough disk space: 12.0 MB needed", answerer.Seen().strText.toStdString());
    EXPECT_EQ("varnholt_gui_tests", answerer.Seen().strTitle.toStdString());
    EXPECT_EQ(QMessageBox::Warning, answerer.Seen().icon);
    EXPECT_FALSE(t->quitCode.has_value());
}

TEST_F(UpdaterDlgTest, MinimiseButtonMinimises)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    EXPECT_FALSE(dlg.isMinimized());
    dlg.MinimizeButton().click();
    EXPECT_TRUE(WaitFor([&] { return dlg.isMinimized(); }, 5000));
    EXPECT_FALSE(t->quitCode.has_value());
}

TEST_F(UpdaterDlgTest, DraggingTheBackgroundMovesTheWindow)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    const QPoint ptStart = dlg.pos();
    // A point of the title artwork, and one on the status line, which lets the mouse through to the window.
    for (const QPoint ptGrab : {QPoint(300, 20), QPoint(300, 290)})
    {
        ASSERT_EQ(nullptr, dlg.childAt(ptGrab));
        const QPoint ptBefore = dlg.pos();
        const QPoint ptGlobal = dlg.mapToGlobal(ptGrab);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(ptGrab), QPointF(ptGlobal), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&dlg, &press);
        const QPoint ptTo = ptGlobal + QPoint(40, 25);
        QMouseEvent move(QEvent::MouseMove, QPointF(dlg.mapFromGlobal(ptTo)), QPointF(ptTo), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(dlg.mapFromGlobal(ptTo)), QPointF(ptTo), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &release);
        EXPECT_EQ(ptBefore + QPoint(40, 25), dlg.pos());
    }
    EXPECT_EQ(ptStart + QPoint(80, 50), dlg.pos());

    // A click on a control is the control's: the window stays.
    const QPoint ptBefore = dlg.pos();
    dlg.VoteButton().click();
    EXPECT_EQ(ptBefore, dlg.pos());
}

struct SwitchCase
{
    std::vector<std::string> arguments;
    bool bPack;
    bool bDelete;
};

void PrintTo(const SwitchCase& c, std::ostream* pOut)
{
    for (const std::string& strArgument : c.arguments)
    {
        *pOut << "[" << strArgument << "]";
    }
}

class UpdaterDlgSwitchTest : public UpdaterDlgTest, public ::testing::WithParamInterface<SwitchCase>
{
};

TEST_P(UpdaterDlgSwitchTest, ReadsTheArgumentsNotTheProgramPath)
{
    const SwitchCase& c = GetParam();
    auto t = Open(c.arguments);
    EXPECT_EQ(c.bPack, t->dlg->CommandLine().HasSwitch("pack"));
    EXPECT_EQ(c.bDelete, t->dlg->GetDeleteAfterPack());
}

INSTANTIATE_TEST_SUITE_P(Arguments, UpdaterDlgSwitchTest,
                         ::testing::Values(SwitchCase{{"/opt/my-pack dir/ZentorUpdate"}, false, false},
                                           SwitchCase{{"/games/-pack/-delete/ZentorUpdate"}, false, false},
                                           SwitchCase{{"ZentorUpdate", "-pack"}, true, false},
                                           SwitchCase{{"ZentorUpdate", "/PACK", "-Delete:yes"}, true, true},
                                           SwitchCase{{"ZentorUpdate", "-delete"}, false, true},
                                           SwitchCase{{"ZentorUpdate", "-pack-delete"}, false, false},
                                           SwitchCase{{"ZentorUpdate", "--pack"}, false, false}));

// The view's calls made from a thread of their own, as a worker makes them: each returns without waiting for
// the window (here the user-interface thread handles no event until the calls have all returned), and the
// window then shows their effect.
TEST_F(UpdaterDlgTest, ViewCallsFromAWorkerThreadReturnAtOnceAndShowOnTheWindow)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_TRUE(dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed());
    dlg.MirrorCombo().setCurrentIndex(1);

    struct Seen
    {
        int nSelection = -2;
        bool bOnUiThread = true;
        MirrorList mirrors;
        std::optional<std::string> selectedMirror;
    } seen;
    std::vector<QString> taken;
    QObject::connect(&dlg, &CUpdaterDlg::StatusLineTaken, &dlg,
                     [&taken](const QString& strLine) { taken.push_back(strLine); });
    const int nPaintsBefore = dlg.StatusLabel().GetPaintCount();
    std::atomic<bool> bDone{false};
    std::thread worker(
        [&]
        {
            CMainWindowView& view = dlg;
            seen.bOnUiThread = QThread::currentThread() == dlg.thread();
            view.SetStatus("Verifying: data\\maps\\world.map");
            view.SetStatus("Downloading: data\\maps\\world.map");
            view.SetProgressRange(CMainWindowView::Bar::File, 10'000'000'000ull);
            view.SetProgressPos(CMainWindowView::Bar::File, 1'000'000'000ull);
            view.SetProgressPos(CMainWindowView::Bar::File, 2'500'000'000ull);
            view.SetProgressRange(CMainWindowView::Bar::Total, 7);
            view.SetProgressPos(CMainWindowView::Bar::Total, 3);
            seen.nSelection = dlg.GetMirrorSelection();
            seen.mirrors = dlg.GetMirrors();
            seen.selectedMirror = view.GetSelectedMirror();
            view.ShowPlayState();
            bDone.store(true);
        });
    // No event is handled meanwhile: a call that waited for the window would never return.
    for (int i = 0; i < 3000 && !bDone.load(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool bReturnedAlone = bDone.load();
    ASSERT_TRUE(WaitFor([&] { return bDone.load(); }));
    worker.join();
    EXPECT_TRUE(bReturnedAlone) << "a view call waited for the user-interface thread";
    EXPECT_FALSE(seen.bOnUiThread);
    EXPECT_EQ(1, seen.nSelection);
    EXPECT_EQ((MirrorList{"alpha.example", "beta.example:8080/files"}), seen.mirrors);
    EXPECT_EQ(std::optional<std::string>("beta.example:8080/files"), seen.selectedMirror);

    // The window shows the latest line, bars and the Play state, and takes every line in order.
    ASSERT_TRUE(
        WaitFor([&] { return dlg.StartButton().isEnabled() && dlg.StatusLabel().GetPaintCount() > nPaintsBefore; }));
    EXPECT_EQ("Downloading: data\\maps\\world.map", dlg.StatusLabel().GetText().toStdString());
    EXPECT_EQ((std::vector<QString>{"Verifying: data\\maps\\world.map", "Downloading: data\\maps\\world.map"}), taken);
    const int nFileUpper = dlg.FileProgress().GetRange(false);
    EXPECT_GT(nFileUpper, 0);
    EXPECT_DOUBLE_EQ(0.25, static_cast<double>(dlg.FileProgress().GetPos()) / nFileUpper);
    EXPECT_EQ(7, dlg.TotalProgress().GetRange(false));
    EXPECT_EQ(3, dlg.TotalProgress().GetPos());
    EXPECT_EQ("Play Now On Varnholt", dlg.StartButton().GetToolTipText().toStdString());

    CSkinButton expected;
    expected.SetImages(IDB_PLAY_HOT, QColor(255, 0, 255), IDB_PLAY, QColor(255, 0, 255));
    EXPECT_EQ(expected.GetImage(CSkinButton::imageHot), dlg.StartButton().GetImage(CSkinButton::imageHot));
    EXPECT_EQ(expected.GetImage(CSkinButton::imageNormal), dlg.StartButton().GetImage(CSkinButton::imageNormal));
    EXPECT_TRUE(dlg.StartButton().HasHoverCursor());
}

// However fast a run reports, the window repaints at its own pace: a thousand position changes of one bar,
// handed over within one showing, are one repaint.
TEST_F(UpdaterDlgTest, ManyPositionChangesAreShownAsTheLatest)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    ASSERT_TRUE(dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed());
    dlg.SetProgressRange(CMainWindowView::Bar::File, 1000);
    dlg.SetProgressPos(CMainWindowView::Bar::File, 0);
    dlg.FlushView();
    QCoreApplication::processEvents();
    const int nPaintsBefore = dlg.FileProgress().GetPaintCount();
    std::thread worker(
        [&dlg]
        {
            for (uint64_t n = 1; n <= 1000; ++n)
            {
                dlg.SetProgressPos(CMainWindowView::Bar::File, n);
            }
        });
    worker.join();
    ASSERT_TRUE(WaitFor(
        [&] { return dlg.FileProgress().GetPos() == 1000 && dlg.FileProgress().GetPaintCount() > nPaintsBefore; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(1, dlg.FileProgress().GetPaintCount() - nPaintsBefore);
}

// 64-bit amounts on a bar that counts in int: the ratio of position to range holds.
TEST_F(UpdaterDlgTest, LargeProgressAmountsKeepTheirRatio)
{
    auto t = Open();
    CUpdaterDlg& dlg = *t->dlg;
    const uint64_t nIntMax = INT_MAX;
    const struct
    {
        uint64_t nHigh;
        uint64_t nPos;
    } cases[] = {
        {100, 50},
        {nIntMax, nIntMax},
        {nIntMax, 12345},
        {nIntMax + 1, (nIntMax + 1) / 2},
        {5'000'000'000ull, 5'000'000'000ull},
        {5'000'000'000ull, 1'250'000'000ull},
        {UINT64_MAX, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX / 4},
        {0, 0},
    };
    for (const auto& c : cases)
    {
        dlg.SetProgressRange(CMainWindowView::Bar::File, c.nHigh);
        dlg.SetProgressPos(CMainWindowView::Bar::File, c.nPos);
        dlg.FlushView();
        const int nUpper = dlg.FileProgress().GetRange(false);
        const int nPos = dlg.FileProgress().GetPos();
        EXPECT_EQ(0, dlg.FileProgress().GetRange(true)) << c.nHigh;
        EXPECT_GE(nUpper, 0) << c.nHigh;
        EXPECT_LE(nPos, nUpper) << c.nHigh << " " << c.nPos;
        if (c.nHigh == 0)
        {
            EXPECT_EQ(0, nUpper);
            continue;
        }
        // Within one step of the bar's own count.
        const double dExpected = static_cast<double>(c.nPos) / static_cast<double>(c.nHigh);
        EXPECT_NEAR(dExpected, static_cast<double>(nPos) / nUpper, 1.0 / nUpper + 1e-12) << c.nHigh << " " << c.nPos;
        if (c.nPos == c.nHigh)
        {
            EXPECT_EQ(nUpper, nPos) << c.nHigh;
        }
        if (c.nHigh <= nIntMax)
        {
            EXPECT_EQ(static_cast<int>(c.nHigh), nUpper);
            EXPECT_EQ(static_cast<int>(c.nPos), nPos);
        }
    }
}

} // namespace
