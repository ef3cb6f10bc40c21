#include "support/loopback_listener.h"

#include "support/test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <stdexcept>

CLoopbackListener::CLoopbackListener(int nBacklog)
{
    m_nFd = NewTcpSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_nFd < 0 || ::bind(m_nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_nFd, nBacklog) != 0 || ::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        Close();
        throw std::runtime_error("cannot listen on a loopback port");
    }
    // The zeroed sin_port made bind pick the port, and getsockname wrote the choice back into
    // addr.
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
    if (nTimeoutMs >= 0 && PollSocket(m_nFd, nTimeoutMs) == ESocketReady::Nothing)
    {
        return -1;
    }
    return AcceptSocket(m_nFd);
}

void CLoopbackListener::Shutdown()
{
    if (m_nFd >= 0 && !m_bShutDown)
    {
        m_bShutDown = ShutdownListener(m_nFd);
    }
}

void CLoopbackListener::Close()
{
    if (m_nFd >= 0)
    {
        // Where ShutdownListener has closed the socket already, a second close could hit a newer
        // socket given the same number.
        if (!m_bShutDown)
        {
            CloseSocket(m_nFd);
        }
        m_nFd = -1;
    }
}
