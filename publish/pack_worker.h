#pragma once

#include "update/archive_callback.h"
#include "update/worker_thread.h"

#include <functional>

class CMainWindowView;

// Turns the current folder (a complete client) into what mirrors serve: a .pack beside every file and
// patch.dat, on a thread of its own.
class CPackWorker : public CArchiveCallback
{
public:
    CPackWorker() = default;
    ~CPackWorker() override;

    void SetMainWindow(CMainWindowView* pDlg) { m_pDlg = pDlg; }
    void Start();
    void SetOnFinished(std::function<void()> fn) { m_onFinished = std::move(fn); }
    void RequestStop()
    {
        m_nAbort.store(1);
        m_thread.RequestStop();
    }
    void Wait() { m_thread.Join(); }
    bool IsRunning() const { return m_thread.IsRunning(); }
    // Whether the last run ended with the closing line (read after it has ended).
    bool Succeeded() const { return m_bSucceeded.load(); }

    // The run itself, on the calling thread. Returns true when it ended with the closing line.
    bool Run();

    bool OnProgress(int nChunk) override;

private:
    CMainWindowView* m_pDlg = nullptr;
    std::function<void()> m_onFinished;
    std::atomic<long> m_nAbort{0}; // the stop request as the scan's and checksum's abort flag
    std::atomic<bool> m_bSucceeded{false};
    CWorkerThread m_thread;
};
