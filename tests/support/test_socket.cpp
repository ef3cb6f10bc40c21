/*
 * Wraps the socket calls of Winsock and POSIX in one set of functions, of which the build compiles
 * one half. A caller gets a socket from NewTcpSocket, AcceptSocket or BeginConnect, polls it,
 * moves bytes and closes it with CloseSocket. Results are levelled where the systems differ, such
 * as -2 for a send that timed out, but the two halves report a hang-up under different conditions.
 */
#include "support/test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace
{

SOCKET S(int fd)
{
    return static_cast<SOCKET>(fd);
}

// Starts Winsock on construction. There is no matching cleanup, so it stays started until the
// process ends.
struct CWinsock
{
    CWinsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

} // namespace

ESocketReady PollSocket(int fd, int nTimeoutMs)
{
    WSAPOLLFD pfd{S(fd), POLLRDNORM, 0};
    if (WSAPoll(&pfd, 1, nTimeoutMs) <= 0)
    {
        // A failed poll gives the same answer as a timeout.
        return ESocketReady::Nothing;
    }
    // Data goes first: with both a hang-up and readable bytes the answer is Readable, so the rest
    // can be read before the end is seen.
    return (pfd.revents & (POLLHUP | POLLERR)) != 0 && (pfd.revents & POLLRDNORM) == 0 ? ESocketReady::HungUp
                                                                                       : ESocketReady::Readable;
}

int PollEither(int fd0, int fd1, int nTimeoutMs)
{
    WSAPOLLFD pfds[2] = {{S(fd0), POLLRDNORM, 0}, {S(fd1), POLLRDNORM, 0}};
    if (WSAPoll(pfds, 2, nTimeoutMs) <= 0)
    {
        return -1;
    }
    // When both are ready the first wins. Any event counts, an error or hang-up included.
    return pfds[0].revents != 0 ? 0 : 1;
}

long ReceiveSome(int fd, char* pBuffer, std::size_t nSize)
{
    return ::recv(S(fd), pBuffer, static_cast<int>(nSize), 0);
}

long SendSome(int fd, const char* pData, std::size_t nSize)
{
    const int n = ::send(S(fd), pData, static_cast<int>(nSize), 0);
    return n < 0 && WSAGetLastError() == WSAETIMEDOUT ? -2 : n;
}

void SetSendTimeout(int fd, int nMs)
{
    // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval.
    const DWORD nTimeout = static_cast<DWORD>(nMs);
    ::setsockopt(S(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&nTimeout), sizeof(nTimeout));
}

void ShutdownSending(int fd)
{
    ::shutdown(S(fd), SD_SEND);
}

bool ShutdownListener(int fd)
{
    ::closesocket(S(fd));
    // The handle is gone now, and its number may be given out again, so a second close could hit
    // another socket.
    return true;
}

void CloseSocket(int fd)
{
    ::closesocket(S(fd));
}

int NewTcpSocket()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static CWinsock winsock;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int AcceptSocket(int fd)
{
    const SOCKET s = ::accept(S(fd), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

int BeginConnect(int nPort)
{
    const int fd = NewTcpSocket();
    if (fd < 0)
    {
        return -1;
    }
    // Must be set before connect, which would otherwise wait for the outcome.
    u_long nNonBlocking = 1;
    ::ioctlsocket(S(fd), FIONBIO, &nNonBlocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(nPort));
    ::connect(S(fd), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
}

#else

ESocketReady PollSocket(int fd, int nTimeoutMs)
{
    // POLLRDHUP has to be asked for; POLLHUP and POLLERR are reported unasked.
    pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, nTimeoutMs) <= 0)
    {
        return ESocketReady::Nothing;
    }
    // Here a hang-up goes first: a peer that sent bytes and then shut down its sending side gives
    // HungUp, even with those bytes still unread.
    return (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? ESocketReady::HungUp : ESocketReady::Readable;
}

int PollEither(int fd0, int fd1, int nTimeoutMs)
{
    pollfd pfds[2] = {{fd0, POLLIN, 0}, {fd1, POLLIN, 0}};
    if (::poll(pfds, 2, nTimeoutMs) <= 0)
    {
        return -1;
    }
    return pfds[0].revents != 0 ? 0 : 1;
}

long ReceiveSome(int fd, char* pBuffer, std::size_t nSize)
{
    return ::recv(fd, pBuffer, nSize, 0);
}

long SendSome(int fd, const char* pData, std::size_t nSize)
{
    const ssize_t n = ::send(fd, pData, nSize, MSG_NOSIGNAL);
    // A blocking socket whose send timeout passed fails with EAGAIN. An interrupted send is
    // reported the same way, so -2 can come before the full time is over.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -2 : n;
}

void SetSendTimeout(int fd, int nMs)
{
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval timeout{nMs / 1000, (nMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

void ShutdownSending(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

bool ShutdownListener(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    // The descriptor is still open, so the caller has yet to close it.
    return false;
}

void CloseSocket(int fd)
{
    ::close(fd);
}

int NewTcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int AcceptSocket(int fd)
{
    // The new socket does not take over the listener's close-on-exec flag, so it is asked for
    // again; without it a started program would inherit the connection and keep it open.
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int BeginConnect(int nPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // The result of connect is not looked at, as a non-blocking one normally reports that it is in
    // progress. A refused connection shows up later, when the socket is polled or used.
    return fd;
}

#endif
