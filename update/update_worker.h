#pragma once

#include "update/archive_callback.h"
#include "update/patch_list.h"
#include "update/worker_thread.h"

#include <functional>

class CMainWindowView;

// Brings the install folder (the current folder) up to date from the selected mirror, on a thread of its own.
class CUpdateWorker : public CArchiveCallback
{
public:
    CUpdateWorker() = default;
    ~CUpdateWorker() override;

    // Called on the UI thread right before Start.
    void SetMainWindow(CMainWindowView* pDlg) { m_pDlg = pDlg; }
    // Starts the run on a new thread; returns at once.
    void Start();
    // Runs on the worker thread after the run has ended and the view is no longer touched.
    void SetOnFinished(std::function<void()> fn) { m_onFinished = std::move(fn); }
    // Asks a running run to end promptly; after it ends the run touches the view no more. Any thread.
    void RequestStop()
    {
        m_nAbort.store(1);
        m_thread.RequestStop();
    }
    // Waits for the run's thread to end (not from the UI thread while the view blocks on it).
    void Wait() { m_thread.Join(); }
    bool IsRunning() const { return m_thread.IsRunning(); }
    // Whether the last run ended with the closing line (read after it has ended).
    bool Succeeded() const { return m_bSucceeded.load(); }

    // The run itself, on the calling thread. Returns true when it ended with the closing line.
    bool Run();

    bool OnProgress(int nChunk) override;

    std::atomic<bool> m_bDone{false};

private:
    CMainWindowView* m_pDlg = nullptr;
    PatchList m_patchList;
    std::function<void()> m_onFinished;
    std::atomic<long> m_nAbort{0}; // the stop request as the checksum's abort flag
    std::atomic<bool> m_bSucceeded{false};
    CWorkerThread m_thread;
};
