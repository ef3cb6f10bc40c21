#pragma once

#include <atomic>
#include <functional>
#include <thread>

// The one thread of a worker: started once, asked to stop, joined by the owner. The body runs on the new
// thread; no exception leaves it.
class CWorkerThread
{
public:
    CWorkerThread() = default;
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts body on a new thread. onFinished, when given, runs on that thread after body has returned.
    // False when a run was already started.
    bool Start(std::function<void()> body, std::function<void()> onFinished = {});
    void RequestStop() { m_bStop.store(true); }
    bool StopRequested() const { return m_bStop.load(); }
    const std::atomic<bool>& StopFlag() const { return m_bStop; }
    bool IsRunning() const { return m_bRunning.load(); }
    // Waits for the thread to end; does nothing when it never started or was joined already.
    void Join();

private:
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
};
