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
    void RequestStop() { m_thread.RequestStop(); }
    void Wait() { m_thread.Join(); }
    bool IsRunning() const { return m_thread.IsRunning(); }

    // The run itself, on the calling thread. Returns true when it ended with the closing line.
    bool Run();

    bool OnProgress(int nChunk) override;

private:
    CMainWindowView* m_pDlg = nullptr;
    std::function<void()> m_onFinished;
    CWorkerThread m_thread;
};
