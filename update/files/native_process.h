#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The platform layer's processes: a program this one starts and hands open handles to (a new updater taking over
// the run), and the one signal it sends back once it has started. The game client is started by the shell.

// A program started by this one. Ending the object neither waits for the program nor ends it. Used by one thread.
class CChildProcess
{
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(CChildProcess&& other) noexcept;
    CChildProcess& operator=(CChildProcess&& other) noexcept;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts program with arguments (the program's own path is its first argument; arguments are the rest, UTF-8)
    // in the current folder, with this process's standard input, output and error, its environment without any
    // entry named as one of environment's and with environment's "NAME=value" entries, and of this process's other
    // handles only those of inherit (descriptors, or HANDLEs on Windows), at the same values. Signals (POSIX) start
    // at their defaults, none blocked. False, with the reason in strError, when the program could not be started
    // (POSIX: also when it could not be executed, e.g. a program for another system).
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::vector<intptr_t>& inherit,
               std::string& strError);
    bool IsStarted() const { return m_nNative != kNone; }
    // The exit status once it has ended (POSIX: 128 + the signal that ended it), waiting at most timeout; nothing
    // while it still runs.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);
    // Waits for its end; its exit status.
    int Wait();
    // Ends it at once (SIGKILL, TerminateProcess), and waits for it.
    void Kill();
    // Asks it to end (POSIX: SIGTERM; Windows: nothing gentler exists for a program without a window, so nothing).
    void AskToEnd();

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_nNative = kNone; // the pid (POSIX), the process HANDLE (Windows)
    std::optional<int> m_nStatus;
};

// The one signal a started program sends its starter: it has started and taken over (a pipe on POSIX, an event on
// Windows). The starter makes it, hands ChildEnd to the program through CChildProcess::Start's inherit, closes its
// own copy of that end once the program has started, and waits.
class CStartReport
{
public:
    CStartReport() = default;
    ~CStartReport();
    CStartReport(const CStartReport&) = delete;
    CStartReport& operator=(const CStartReport&) = delete;

    bool Create(std::string& strError);
    intptr_t ChildEnd() const { return m_nChildEnd; }
    void CloseChildEnd();

    enum class EWait
    {
        Reported, // the program sent the signal
        Ended,    // it ended (or let go of its end) without sending it
        TimedOut,
        Stopped, // stop was requested
    };
    EWait Wait(CChildProcess& child, std::chrono::milliseconds timeout, std::stop_token stop);

    // In the started program: sends the signal on the end it was handed, and lets go of it. False when it could
    // not be sent (the starter is gone).
    static bool Send(intptr_t nEnd);
    // In the started program: keeps the end it was handed from programs it starts itself. False when nEnd is no
    // open handle.
    static bool Keep(intptr_t nEnd);

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_nOwnEnd = kNone;
    intptr_t m_nChildEnd = kNone;
};

// Ends this process at once, as a kill from outside would (SIGKILL; TerminateProcess): nothing is flushed or run.
[[noreturn]] void KillOwnProcess();

// The value of this process's environment entry strName, which is then removed (so programs it starts do not see
// it); nothing when there is none. Only before other threads run (POSIX: unsetenv).
std::optional<std::string> TakeEnvironmentVariable(const char* pszName);

// This process's id.
int64_t OwnProcessId();
// Waits until the process nPid has ended, at most timeout; false when it still runs (or cannot be told).
bool WaitForProcessEnd(int64_t nPid, std::chrono::milliseconds timeout);
