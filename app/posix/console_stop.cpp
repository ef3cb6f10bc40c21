#include "app/console_stop.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

// A descriptor closed when the object goes.
class CFd
{
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Blocks SIGINT and SIGTERM in the constructing thread (and the threads it starts later), before the descriptor
// that takes them is made.
sigset_t BlockStopSignals()
{
    const sigset_t signals = StopSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    return previous;
}

} // namespace

struct CConsoleStop::CState
{
    const sigset_t previous = BlockStopSignals();
    const sigset_t signals = StopSignals();
    const CFd signalFd{::signalfd(-1, &signals, SFD_CLOEXEC)};
    const CFd endFd{::eventfd(0, EFD_CLOEXEC)};
};

CConsoleStop::CConsoleStop() : m_pState(std::make_unique<CState>()) {}

CConsoleStop::~CConsoleStop()
{
    pthread_sigmask(SIG_SETMASK, &m_pState->previous, nullptr);
}

bool CConsoleStop::CanWait() const
{
    return m_pState->signalFd.Get() >= 0 && m_pState->endFd.Get() >= 0;
}

void CConsoleStop::NotifyRunEnded()
{
    const uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t nWritten = ::write(m_pState->endFd.Get(), &nOne, sizeof(nOne));
}

int CConsoleStop::WaitForStopOrEnd()
{
    const int nSignalFd = m_pState->signalFd.Get();
    const int nEndFd = m_pState->endFd.Get();
    for (;;)
    {
        pollfd fds[2] = {{nSignalFd, POLLIN, 0}, {nEndFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return 0;
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            signalfd_siginfo info{};
            if (::read(nSignalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
            {
                return static_cast<int>(info.ssi_signo);
            }
        }
        if ((fds[1].revents & POLLIN) != 0)
        {
            return 0;
        }
    }
}
