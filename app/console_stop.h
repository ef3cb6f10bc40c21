#pragma once

#include <memory>

// Stop requests from the console, taken by the thread that waits for a run: SIGINT and SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break and closing the console window on Windows. Nothing is done where the request arrives (a signal, the
// system's control-handler thread) but waking the waiting thread. One object at a time in a process, made on the
// thread that waits, before the run's thread starts (POSIX: that thread inherits the blocked signals).
class CConsoleStop
{
public:
    // The signal numbers a request is told by on Windows (128 + the number is the exit status, as on POSIX).
    static constexpr int kInterrupt = 2;  // SIGINT; Ctrl+C
    static constexpr int kTerminate = 15; // SIGTERM; closing the console window
    static constexpr int kBreak = 21;     // SIGBREAK; Ctrl+Break

    CConsoleStop();
    // Lets the requests take their default effect again; on Windows also lets a console that is being closed go
    // on closing, so destroy this object only once the run has ended and its last line is out.
    ~CConsoleStop();
    CConsoleStop(const CConsoleStop&) = delete;
    CConsoleStop& operator=(const CConsoleStop&) = delete;

    // False when the requests cannot be waited for here (the caller then only joins the run).
    bool CanWait() const;
    // Any thread, typically the run's as it ends: wakes WaitForStopOrEnd with 0.
    void NotifyRunEnded();
    // The waiting thread: sleeps until the next stop request, and returns its signal number, or 0 once the run
    // has ended (or when waiting fails).
    int WaitForStopOrEnd();

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};
