#include "update/files/native_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace
{

int StatusOf(int nWaitStatus)
{
    if (WIFEXITED(nWaitStatus))
    {
        return WEXITSTATUS(nWaitStatus);
    }
    return WIFSIGNALED(nWaitStatus) ? 128 + WTERMSIG(nWaitStatus) : 255;
}

std::string NameOf(const std::string& strEntry)
{
    return strEntry.substr(0, strEntry.find('='));
}

// Runs in the forked child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* pszProgram, char* const* argv, char* const* envp, const int* pInherit,
                            std::size_t nInherit, int fdReport)
{
    // A console run blocks SIGINT and SIGTERM in its threads, and the run ignores SIGPIPE: the program starts with
    // the defaults, as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    for (int nSignal = 1; nSignal < NSIG; ++nSignal)
    {
        if (nSignal != SIGKILL && nSignal != SIGSTOP)
        {
            sigaction(nSignal, &dfl, nullptr);
        }
    }
    // Nothing of this process's (sockets, files, pipes) reaches the program but what it is handed.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
        const long nMax = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (nMax > 0 && nMax < 65536 ? nMax : 65536); ++fd)
        {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    for (std::size_t i = 0; i < nInherit; ++i)
    {
        ::fcntl(pInherit[i], F_SETFD, 0);
    }
    ::execve(pszProgram, argv, envp);
    const int nError = errno;
    ssize_t nIgnored = ::write(fdReport, &nError, sizeof(nError));
    (void)nIgnored;
    ::_exit(127);
}

} // namespace

CChildProcess::~CChildProcess() = default;

CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : m_nNative(std::exchange(other.m_nNative, kNone)), m_nStatus(other.m_nStatus)
{
}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept
{
    m_nNative = std::exchange(other.m_nNative, kNone);
    m_nStatus = other.m_nStatus;
    return *this;
}

bool CChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::vector<intptr_t>& inherit,
                          std::string& strError)
{
    const std::string strProgram = program.string();
    std::vector<std::string> args{strProgram};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& strArg : args)
    {
        argv.push_back(strArg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp)
    {
        const std::string strEntry = *pp;
        const std::string strName = NameOf(strEntry);
        if (std::none_of(environment.begin(), environment.end(),
                         [&strName](const std::string& strNew) { return NameOf(strNew) == strName; }))
        {
            env.push_back(strEntry);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& strEntry : env)
    {
        envp.push_back(strEntry.data());
    }
    envp.push_back(nullptr);
    std::vector<int> fds;
    for (intptr_t n : inherit)
    {
        fds.push_back(static_cast<int>(n));
    }

    // The child writes errno here when exec fails; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        strError = std::string("cannot start ") + strProgram + ": " + std::strerror(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(report[0]);
        ExecChild(strProgram.c_str(), argv.data(), envp.data(), fds.data(), fds.size(), report[1]);
    }
    const int nForkErrno = errno;
    ::close(report[1]);
    if (pid < 0)
    {
        ::close(report[0]);
        strError = std::string("cannot start ") + strProgram + ": " + std::strerror(nForkErrno);
        return false;
    }
    int nChildErrno = 0;
    ssize_t nRead;
    do
    {
        nRead = ::read(report[0], &nChildErrno, sizeof(nChildErrno));
    } while (nRead < 0 && errno == EINTR);
    ::close(report[0]);
    m_nNative = pid;
    m_nStatus.reset();
    if (nRead == static_cast<ssize_t>(sizeof(nChildErrno)))
    {
        Wait();
        m_nNative = kNone;
        strError = std::string("cannot start ") + strProgram + ": " + std::strerror(nChildErrno);
        return false;
    }
    return true;
}

std::optional<int> CChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    if (m_nStatus || m_nNative == kNone)
    {
        return m_nStatus;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int nWaitStatus = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(m_nNative), &nWaitStatus, WNOHANG);
        if (done == static_cast<pid_t>(m_nNative))
        {
            m_nStatus = StatusOf(nWaitStatus);
            return m_nStatus;
        }
        if (done < 0 && errno != EINTR)
        {
            m_nStatus = 255; // not ours to wait for any more
            return m_nStatus;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            return std::nullopt;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
    }
}

int CChildProcess::Wait()
{
    if (m_nStatus || m_nNative == kNone)
    {
        return m_nStatus.value_or(255);
    }
    int nWaitStatus = 0;
    pid_t done;
    do
    {
        done = ::waitpid(static_cast<pid_t>(m_nNative), &nWaitStatus, 0);
    } while (done < 0 && errno == EINTR);
    m_nStatus = done == static_cast<pid_t>(m_nNative) ? StatusOf(nWaitStatus) : 255;
    return *m_nStatus;
}

void CChildProcess::Kill()
{
    if (m_nNative != kNone && !m_nStatus)
    {
        ::kill(static_cast<pid_t>(m_nNative), SIGKILL);
        Wait();
    }
}

void CChildProcess::AskToEnd()
{
    if (m_nNative != kNone && !m_nStatus)
    {
        ::kill(static_cast<pid_t>(m_nNative), SIGTERM);
    }
}

CStartReport::~CStartReport()
{
    CloseChildEnd();
    if (m_nOwnEnd != kNone)
    {
        ::close(static_cast<int>(m_nOwnEnd));
    }
}

bool CStartReport::Create(std::string& strError)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        strError = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    m_nOwnEnd = fds[0];
    m_nChildEnd = fds[1];
    return true;
}

void CStartReport::CloseChildEnd()
{
    if (m_nChildEnd != kNone)
    {
        ::close(static_cast<int>(m_nChildEnd));
        m_nChildEnd = kNone;
    }
}

CStartReport::EWait CStartReport::Wait(CChildProcess& child, std::chrono::milliseconds timeout, std::stop_token stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (stop.stop_requested())
        {
            return EWait::Stopped;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            return EWait::TimedOut;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd poller{static_cast<int>(m_nOwnEnd), POLLIN, 0};
        const int nReady = ::poll(&poller, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 100)));
        if (nReady < 0 && errno != EINTR)
        {
            return EWait::Ended;
        }
        if (nReady > 0)
        {
            char c = 0;
            ssize_t nRead;
            do
            {
                nRead = ::read(static_cast<int>(m_nOwnEnd), &c, 1);
            } while (nRead < 0 && errno == EINTR);
            return nRead == 1 ? EWait::Reported : EWait::Ended;
        }
        if (child.WaitFor(std::chrono::milliseconds(0)))
        {
            // Ended: whatever it wrote before is still in the pipe.
            pollfd last{static_cast<int>(m_nOwnEnd), POLLIN, 0};
            char c = 0;
            return ::poll(&last, 1, 0) > 0 && ::read(static_cast<int>(m_nOwnEnd), &c, 1) == 1 ? EWait::Reported
                                                                                              : EWait::Ended;
        }
    }
}

bool CStartReport::Send(intptr_t nEnd)
{
    // The starter may be gone: its end closed, which is no reason to end this process.
    ::signal(SIGPIPE, SIG_IGN);
    const char c = '1';
    ssize_t nWritten;
    do
    {
        nWritten = ::write(static_cast<int>(nEnd), &c, 1);
    } while (nWritten < 0 && errno == EINTR);
    ::close(static_cast<int>(nEnd));
    return nWritten == 1;
}

bool CStartReport::Keep(intptr_t nEnd)
{
    return nEnd >= 0 && ::fcntl(static_cast<int>(nEnd), F_SETFD, FD_CLOEXEC) == 0;
}

void KillOwnProcess()
{
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

std::optional<std::string> TakeEnvironmentVariable(const char* pszName)
{
    const char* pszValue = ::getenv(pszName);
    if (pszValue == nullptr)
    {
        return std::nullopt;
    }
    std::string strValue = pszValue;
    ::unsetenv(pszName);
    return strValue;
}

int64_t OwnProcessId()
{
    return ::getpid();
}

bool WaitForProcessEnd(int64_t nPid, std::chrono::milliseconds timeout)
{
    // Not this process's child: only whether it is still there can be told (a process that ended and was not yet
    // reaped by its parent counts as ended).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (::kill(static_cast<pid_t>(nPid), 0) != 0 && errno == ESRCH)
        {
            return true;
        }
        char szPath[64];
        std::snprintf(szPath, sizeof szPath, "/proc/%lld/stat", static_cast<long long>(nPid));
        if (FILE* pStat = std::fopen(szPath, "r"))
        {
            char cState = 0;
            const int nRead = std::fscanf(pStat, "%*d (%*[^)]) %c", &cState);
            std::fclose(pStat);
            if (nRead == 1 && (cState == 'Z' || cState == 'X'))
            {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
