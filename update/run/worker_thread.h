#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

// The one thread of a worker and its stop request: started once, asked to stop, joined by the owner. The stop
// request exists before and after the thread, so a run on the caller's own thread is stopped the same way. The
// body runs on the new thread; no exception leaves it.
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
    // Any thread.
    void RequestStop() { m_stop.request_stop(); }
    bool StopRequested() const { return m_stop.stop_requested(); }
    std::stop_token StopToken() const { return m_stop.get_token(); }
    bool IsRunning() const { return m_bRunning.load(); }
    // Waits for the thread to end; does nothing when it never started or was joined already.
    void Join();

private:
    std::stop_source m_stop;
    std::atomic<bool> m_bRunning{false};
    std::jthread m_thread; // last: it is joined before the members above go
};
