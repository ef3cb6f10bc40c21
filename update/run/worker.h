#pragma once

// Layer "run" (update/run/): the run kit, what the update run and the pack run are made of -- the worker base
// and its thread, the views the workers report to (which the shell implements), the step result and driver, the
// work-ahead engine. It uses the files, net and zip layers; it sees neither run, nor the shell.

#include "update/net/http_transfer.h"
#include "update/run/main_window_view.h"
#include "update/run/step_driver.h"
#include "update/run/stop_guard_view.h"
#include "update/run/worker_thread.h"
#include "update/zip/archive_callback.h"

#include <atomic>
#include <functional>

// The line that ends every successful run, update or pack.
constexpr const char* kClosingLine = "All files have been updated, hope you have fun.";

// Shows a transfer's progress on a view's file bar.
class CFileBarProgress : public CTransferProgress
{
public:
    explicit CFileBarProgress(CMainWindowView& view) : m_view(view) {}
    void OnTransferStart(uint64_t nLength, uint64_t nHeld) override
    {
        m_view.SetProgressRange(CMainWindowView::Bar::File, nLength);
        m_view.SetProgressPos(CMainWindowView::Bar::File, nHeld);
    }
    void OnTransferPos(uint64_t nHeld) override { m_view.SetProgressPos(CMainWindowView::Bar::File, nHeld); }

private:
    CMainWindowView& m_view;
};

// What the update and the pack worker share: the main window they drive, their one thread with its stop
// request, and the archive progress shown on the file bar.
class CWorker : public CArchiveCallback
{
public:
    // Called on the UI thread right before Start.
    void SetMainWindow(CMainWindowView* pDlg) { m_pDlg = pDlg; }
    // Starts the run on a new thread; returns at once.
    void Start()
    {
        m_thread.Start([this]() { Run(); }, m_onFinished);
    }
    // Runs on the worker thread after the run has ended and the view is no longer touched.
    void SetOnFinished(std::function<void()> fn) { m_onFinished = std::move(fn); }
    // Asks a running run to end promptly; after it ends the run touches the view no more. Any thread.
    void RequestStop() { m_thread.RequestStop(); }
    // Waits for the run's thread to end (not from the UI thread while the view blocks on it).
    void Wait() { m_thread.Join(); }
    bool IsRunning() const { return m_thread.IsRunning(); }
    // Whether the last run ended with the closing line (read after it has ended).
    bool Succeeded() const { return m_bSucceeded.load(); }

    // The run itself, on the calling thread. Returns true when it ended with the closing line.
    bool Run()
    {
        m_bSucceeded.store(false);
        if (m_pDlg == nullptr)
        {
            return false;
        }
        CStopGuardView view(*m_pDlg, m_thread.StopToken());
        CStepDriver driver(view);
        const bool bSucceeded = RunSteps(driver);
        m_bSucceeded.store(bSucceeded);
        return bSucceeded;
    }

    // The file bar follows the archive action: range 0..total, position done.
    bool OnProgress(int /*nChunk*/) override
    {
        if (m_thread.StopRequested() || m_pDlg == nullptr)
        {
            return false;
        }
        m_pDlg->SetProgressRange(CMainWindowView::Bar::File, m_nTotalWork);
        m_pDlg->SetProgressPos(CMainWindowView::Bar::File, m_nWorkDone);
        return true;
    }

protected:
    // The steps of a run on driver, reporting through its view, which drops every call once a stop was requested.
    // True when the run ended with the closing line.
    virtual bool RunSteps(CStepDriver& driver) = 0;

    // Every derived destructor calls this first: the thread runs RunSteps and calls back into OnProgress, so it
    // must end before the derived object goes.
    void StopAndWait()
    {
        RequestStop();
        Wait();
    }

    CMainWindowView* m_pDlg = nullptr;
    CWorkerThread m_thread;

private:
    std::function<void()> m_onFinished;
    std::atomic<bool> m_bSucceeded{false};
};
