#pragma once

#include "app/command_line.h"
#include "app/mirror_list.h"
#include "app/progress_line.h"
#include "app/settings.h"
#include "publish/pack_worker.h"
#include "update/run/main_window_view.h"
#include "update/run/selection_signal.h"
#include "update/update_worker.h"
#include "window/view_mailbox.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the main window decides rather than draws, the same for every toolkit: the command line and the run it
// asks for, the mirror list and its selection, the Start dispatch, the quit protocol, and the main window view the
// workers report to, which hands every report to a mailbox the window takes its batches from (CViewMailbox) and
// turns the bars' 64-bit amounts into the int range of a progress bar. The toolkit's window (window/qt/,
// window/win32/) owns one, draws, asks and shows what it says.
//
// The CMainWindowView members may be called from a worker thread and return at once; everything else is for the
// user-interface thread.
class CWindowCore : public CMainWindowView
{
public:
    using Clock = CViewMailbox::Clock;

    // What the toolkit's window does for the core. Each is called from another thread and must only post a
    // message to the user-interface thread, which then calls back into the core.
    struct CWakeUps
    {
        std::function<void()> reports;        // reports are waiting: call ReportsDueIn, then TakeReports
        std::function<void()> workerFinished; // a worker's thread has ended its run: call OnWorkerFinished
    };

    // arguments: the program's argv (the first entry, the program's own path, is not parsed).
    CWindowCore(std::vector<std::string> arguments, CSettings settings, CWakeUps wakeUps);
    ~CWindowCore() override;
    CWindowCore(const CWindowCore&) = delete;
    CWindowCore& operator=(const CWindowCore&) = delete;

    // Parses the command line (only the arguments: a '-' or '/' in the program's own path makes no switch).
    void ParseCommandLine();
    const CCommandLine& CommandLine() const { return m_cmdLine; }
    const CSettings& Settings() const { return m_settings; }
    bool IsPackMode() const;

    // The mirror selector. Starts the fetch of mirror.dat (or takes the one mirror -mirror:HOST names); deliver
    // gets the result, on the fetch's own thread (or at once, on this one), and the window hands it to
    // FillMirrorList on this thread.
    void LoadMirrorList(std::function<void(MirrorListResult)> deliver);
    // The items the selector shows in order, and the one to select (-1: none).
    struct CMirrorItems
    {
        std::vector<std::string> descriptions;
        int nSelection = -1;
    };
    CMirrorItems FillMirrorList(const MirrorListResult& result);
    bool IsMirrorListLoaded() const { return m_bMirrorListLoaded; }
    // The selector's current index (-1: none), as the player changes it.
    void SetMirrorSelection(int nIndex)
    {
        if (m_nMirrorSelection.exchange(nIndex) != nIndex)
        {
            m_selectionChanged.Changed();
        }
    }
    int GetMirrorSelection() const { return m_nMirrorSelection.load(); }
    const MirrorList& GetMirrors() const { return m_mirrors; }

    // Start (the button, Enter), after the window disabled the button: the pack run with -pack, the update run,
    // or, once an update has succeeded, the game (the window then launches it and quits).
    enum class EStart
    {
        Ignored, // quitting: nothing starts
        Run,     // a worker runs
        Play,    // launch the game client, then quit with 0
    };
    EStart Start();
    // Whether Start is to be dispatched at once, without the player (asked once, when the mirror list is in): the
    // run was handed over by the updater before this one, which the player had started already.
    bool TakeStartAtOnce();
    // Whether the update run handed the update to a new updater it swapped in, which now runs it in a window of its
    // own: this window then quits with 0 (asked once the run has ended).
    bool HandedOver() const { return !m_updateWorker.IsRunning() && m_updateWorker.HandedOver(); }

    // The quit confirmation: BeginQuitQuestion says whether to ask now (not while asking already or quitting);
    // EndQuitQuestion with the answer says whether to quit.
    bool BeginQuitQuestion();
    bool EndQuitQuestion(bool bOk);
    // The process is to end with nExitCode: a running run is asked to stop. False when a quit was asked already.
    bool Quit(int nExitCode);
    bool IsQuitting() const { return m_bQuitting; }
    // Once a quit was asked and no worker runs any more: the exit status, once; nothing before and after.
    std::optional<int> FinishQuit();
    // The worker's thread has ended (after CWakeUps::workerFinished), and the window has shown its last reports.
    void OnWorkerFinished();

    // The run's reports: how long until they may be shown, and the batch of them as the bars show it.
    Clock::duration ReportsDueIn(Clock::time_point now) const { return m_mailbox.DueIn(now); }
    struct CBarUpdate
    {
        std::optional<int> nHigh; // a new range 0..nHigh
        std::optional<int> nPos;  // a new position
    };
    struct CReports
    {
        CBarUpdate bars[2]; // Bar::File, Bar::Total
        std::vector<CViewMailbox::CEvent> events;
        // The run's figures (files, bytes received of announced, speed, time left) when they changed: the window
        // shows them beside the bars.
        std::optional<std::string> strFigures;

        const CBarUpdate& Of(Bar bar) const { return bars[bar == Bar::File ? 0 : 1]; }
    };
    CReports TakeReports(Clock::time_point now = Clock::now());

    // Whether a run is going on as the window shows it: its thread runs, or the window has not shown all it
    // reported.
    bool IsWorkerRunning() const { return IsWorkerThreadRunning() || m_bRunReporting; }
    bool IsWorkerThreadRunning() const { return m_packWorker.IsRunning() || m_updateWorker.IsRunning(); }
    // Asks a running worker to stop, and waits for the threads that have ended (never for a running one).
    void RequestStop();
    void JoinWorkers();

    // CMainWindowView, any thread.
    void SetStatus(const std::string& strText) override;
    void SetProgressRange(Bar bar, uint64_t nHigh) override;
    void SetProgressPos(Bar bar, uint64_t nPos) override;
    void SetTransferCounts(const CTransferCounts& counts) override;
    std::optional<std::string> GetSelectedMirror() override;
    std::stop_token SelectionChange() override { return m_selectionChanged.Token(); }
    std::vector<std::string> GetOtherMirrors() override;
    void ShowPlayState() override;
    void ShowErrorDetail(const std::string& strText) override;
    bool GetDeleteAfterPack() const override { return m_deleteAfterPack; }

private:
    // Right shifts that bring a 64-bit range and its positions into a bar's int range.
    int& ShiftOf(Bar bar) { return m_nShift[bar == Bar::File ? 0 : 1]; }

    std::vector<std::string> m_arguments;
    CSettings m_settings;
    CWakeUps m_wakeUps;
    CCommandLine m_cmdLine{nullptr, false};
    bool m_deleteAfterPack = false;
    // -mirror: the index to select once the list is in, or the one host to offer instead of the list.
    std::optional<int> m_nMirrorSwitch;
    std::string m_strMirrorHostSwitch;

    MirrorList m_mirrors;
    std::atomic<int> m_nMirrorSelection{-1};
    CSelectionSignal m_selectionChanged;
    bool m_bMirrorListLoaded = false;

    CViewMailbox m_mailbox;
    int m_nShift[2] = {0, 0};
    // The run's figures as the console shows them, fed with what the batches carry.
    CProgressLine m_figures;
    uint64_t m_nRange[2] = {0, 0};
    uint64_t m_nPos[2] = {0, 0};
    CTransferCounts m_counts;

    bool m_bAskingQuit = false;
    bool m_bQuitting = false;
    bool m_bQuitDone = false;
    int m_nExitCode = 0;
    // A run was started whose last reports the window has not shown yet.
    bool m_bRunReporting = false;
    bool m_bStartedAtOnce = false;

    CPackWorker m_packWorker;
    CUpdateWorker m_updateWorker;
    // The mirror list fetch; stopped and joined first of all, then the workers.
    std::jthread m_mirrorThread;
};
