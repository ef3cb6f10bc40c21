#include "window/window_core.h"

#include "support/loopback_listener.h"
#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using Bar = CMainWindowView::Bar;
using EKind = CViewMailbox::CEvent::EKind;

// A core with its wake-ups counted, as a window would post them.
struct CCoreUnderTest
{
    explicit CCoreUnderTest(std::vector<std::string> arguments, CSettings settings = {})
        : core(std::move(arguments), std::move(settings), {[this] { ++nReportWakes; }, [this] { ++nFinished; }})
    {
        core.ParseCommandLine();
    }

    // What the window does on the wake-ups until the run's thread has ended: every report taken.
    std::vector<CViewMailbox::CEvent> RunToItsEnd()
    {
        std::vector<CViewMailbox::CEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (nFinished.load() == 0 && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        CWindowCore::CReports reports = core.TakeReports();
        events.insert(events.end(), reports.events.begin(), reports.events.end());
        core.OnWorkerFinished();
        return events;
    }

    std::atomic<int> nReportWakes{0};
    std::atomic<int> nFinished{0};
    CWindowCore core;
};

CSettings SettingsFor(const std::string& strServer)
{
    CSettings settings;
    settings.strUpdateServer = strServer;
    return settings;
}

TEST(WindowCore, TheMirrorListAndTheMirrorSwitch)
{
    MirrorListResult fetched;
    fetched.file.hosts = {"alpha", "beta"};
    fetched.file.descriptions = {"First mirror", "Second mirror"};
    fetched.bFetched = true;
    struct Case
    {
        std::vector<std::string> arguments;
        bool bFetched;
        int nSelection;
        std::optional<std::string> selectedHost;
    };
    const Case cases[] = {
        {{"ZentorUpdate"}, true, 0, "alpha"},
        {{"ZentorUpdate", "-mirror:1"}, true, 1, "beta"},
        {{"ZentorUpdate", "-mirror:2"}, true, -1, std::nullopt}, // not in the list: none
        {{"ZentorUpdate"}, false, -1, std::nullopt},             // not fetched: nothing selected
    };
    for (const Case& c : cases)
    {
        CCoreUnderTest t(c.arguments);
        MirrorListResult result = fetched;
        result.bFetched = c.bFetched;
        const CWindowCore::CMirrorItems items = t.core.FillMirrorList(result);
        EXPECT_EQ(fetched.file.descriptions, items.descriptions);
        EXPECT_EQ(c.nSelection, items.nSelection);
        EXPECT_EQ(c.selectedHost, t.core.GetSelectedMirror());
        EXPECT_TRUE(t.core.IsMirrorListLoaded());
    }

    // -mirror:HOST: that one mirror, at once, and nothing fetched.
    CCoreUnderTest one({"ZentorUpdate", "-mirror:127.0.0.1:9/x"}, SettingsFor("127.0.0.1:9"));
    std::optional<MirrorListResult> delivered;
    one.core.LoadMirrorList([&](MirrorListResult result) { delivered = std::move(result); });
    ASSERT_TRUE(delivered.has_value());
    const CWindowCore::CMirrorItems items = one.core.FillMirrorList(*delivered);
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:9/x"}, items.descriptions);
    EXPECT_EQ(0, items.nSelection);
    EXPECT_EQ("127.0.0.1:9/x", one.core.GetSelectedMirror());
    // The player's choice applies from the next question on.
    one.core.SetMirrorSelection(-1);
    EXPECT_EQ(std::nullopt, one.core.GetSelectedMirror());
}

// Amounts of 4 GiB and more reach an int bar with their ratio kept; a batch carries the run's figures.
TEST(WindowCore, ReportsAsTheBarsShowThem)
{
    CCoreUnderTest t({"ZentorUpdate"});
    CMainWindowView& view = t.core;
    view.SetProgressRange(Bar::File, 10'000'000'000ull);
    view.SetProgressPos(Bar::File, 2'500'000'000ull);
    view.SetProgressRange(Bar::Total, 7);
    view.SetProgressPos(Bar::Total, 3);
    view.SetTransferCounts({3 * 1024 * 1024, 8 * 1024 * 1024});
    view.SetStatus("Downloading: data\\big.bin");
    EXPECT_EQ(1, t.nReportWakes.load());

    const CWindowCore::CReports reports = t.core.TakeReports();
    const int nHigh = reports.Of(Bar::File).nHigh.value_or(0);
    const int nPos = reports.Of(Bar::File).nPos.value_or(0);
    EXPECT_GT(nHigh, INT_MAX / 2);
    EXPECT_NEAR(0.25, static_cast<double>(nPos) / nHigh, 1e-6);
    EXPECT_EQ(7, reports.Of(Bar::Total).nHigh.value_or(0));
    EXPECT_EQ(3, reports.Of(Bar::Total).nPos.value_or(0));
    ASSERT_EQ(1u, reports.events.size());
    EXPECT_EQ("Downloading: data\\big.bin", reports.events[0].strText);
    ASSERT_TRUE(reports.strFigures.has_value());
    EXPECT_EQ("2/7 files  3.0 MiB of 8.0 MiB", *reports.strFigures);

    // Nothing moved: no figures, no bars.
    const CWindowCore::CReports none = t.core.TakeReports();
    EXPECT_FALSE(none.strFigures.has_value());
    EXPECT_FALSE(none.Of(Bar::File).nPos.has_value());
}

// Start runs the update, which ends in the Play state; Start then says Play. The quit protocol: asked once at a
// time, finished once, with the exit status.
TEST(WindowCore, StartRunsTheUpdateThenPlaysAndTheQuitEndsOnce)
{
    TempDir mirror;
    ASSERT_TRUE(PublishClient(mirror.Path(), {{"system/kelvorn.exe", "game"}, {"data/a.txt", "a"}}));
    NginxServer server(mirror.Path());
    ASSERT_TRUE(server.IsRunning());
    TempDir install;
    ScopedCurrentDir inInstall(install.Path());

    CCoreUnderTest t({"ZentorUpdate", "-mirror:" + server.Host()});
    MirrorListResult result;
    t.core.LoadMirrorList([&](MirrorListResult r) { result = std::move(r); });
    t.core.FillMirrorList(result);

    EXPECT_EQ(CWindowCore::EStart::Run, t.core.Start());
    EXPECT_TRUE(t.core.IsWorkerRunning());
    const std::vector<CViewMailbox::CEvent> events = t.RunToItsEnd();
    EXPECT_EQ(1, t.nFinished.load());
    EXPECT_FALSE(t.core.IsWorkerRunning());
    ASSERT_GE(events.size(), 2u);
    // The Play state, then the closing line.
    EXPECT_EQ(EKind::PlayState, events[events.size() - 2].kind);
    EXPECT_EQ(EKind::Status, events.back().kind);
    EXPECT_EQ(kClosingLine, events.back().strText);
    EXPECT_EQ((ClientFileMap{{"system/kelvorn.exe", "game"}, {"data/a.txt", "a"}}), ClientFiles(install.Path()));
    EXPECT_EQ(CWindowCore::EStart::Play, t.core.Start());

    EXPECT_TRUE(t.core.BeginQuitQuestion());
    EXPECT_FALSE(t.core.BeginQuitQuestion()); // one box at a time
    EXPECT_FALSE(t.core.EndQuitQuestion(false));
    EXPECT_FALSE(t.core.FinishQuit().has_value());
    EXPECT_TRUE(t.core.BeginQuitQuestion());
    EXPECT_TRUE(t.core.EndQuitQuestion(true));
    EXPECT_TRUE(t.core.Quit(0));
    EXPECT_FALSE(t.core.Quit(3));
    EXPECT_FALSE(t.core.BeginQuitQuestion());
    EXPECT_EQ(CWindowCore::EStart::Ignored, t.core.Start());
    EXPECT_EQ(0, t.core.FinishQuit());
    EXPECT_FALSE(t.core.FinishQuit().has_value());
}

// A quit while a run goes on stops it: the run reports nothing more, and the quit finishes once its thread ended.
TEST(WindowCore, AQuitStopsARunningRun)
{
    TempDir install;
    ScopedCurrentDir inInstall(install.Path());
    // A mirror that takes the connection and never answers: the run waits for its head.
    CLoopbackListener silent;
    CCoreUnderTest t({"ZentorUpdate", "-mirror:" + silent.Host()});
    MirrorListResult result;
    t.core.LoadMirrorList([&](MirrorListResult r) { result = std::move(r); });
    t.core.FillMirrorList(result);
    ASSERT_EQ(CWindowCore::EStart::Run, t.core.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(t.core.IsWorkerThreadRunning());
    ASSERT_TRUE(t.core.Quit(0));
    EXPECT_FALSE(t.core.FinishQuit().has_value()); // its thread still runs
    const auto started = std::chrono::steady_clock::now();
    t.RunToItsEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(1, t.nFinished.load());
    EXPECT_EQ(0, t.core.FinishQuit());
}

} // namespace
