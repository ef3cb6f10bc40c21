/*
 * Opens a listening TCP socket on a loopback port chosen by the kernel and hands out its
 * connections. Once constructed, an object is listening and knows its port. Shutdown wakes a
 * blocked Accept but keeps the descriptor; Close releases it, so it belongs after the last Accept.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

CLoopbackListener::CLoopbackListener(int nBacklog)
{
    m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // sin_port is still 0, which makes bind pick a free port; getsockname then writes the chosen
    // one into addr.
    if (m_nFd < 0 || ::bind(m_nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_nFd, nBacklog) != 0 || ::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        // The destructor does not run when a constructor throws.
        Close();
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_nPort = ntohs(addr.sin_port);
}

CLoopbackListener::~CLoopbackListener()
{
    Close();
}

std::string CLoopbackListener::Host() const
{
    return "127.0.0.1:" + std::to_string(m_nPort);
}

std::string CLoopbackListener::Url(const std::string& strPath) const
{
    return "http://" + Host() + strPath;
}

int CLoopbackListener::Accept(int nTimeoutMs) const
{
    if (nTimeoutMs >= 0)
    {
        pollfd pfd{m_nFd, POLLIN, 0};
        if (::poll(&pfd, 1, nTimeoutMs) <= 0)
        {
            return -1;
        }
    }
    return ::accept4(m_nFd, nullptr, nullptr, SOCK_CLOEXEC);
}

void CLoopbackListener::Shutdown()
{
    ::shutdown(m_nFd, SHUT_RDWR);
}

void CLoopbackListener::Close()
{
    if (m_nFd >= 0)
    {
        ::close(m_nFd);
        // Marks the socket as closed, so that the destructor does not close a reused descriptor
        // number.
        m_nFd = -1;
    }
}
