#pragma once

#include <cstddef>

// The few socket calls the test servers make, on POSIX sockets and on Winsock alike, so that the same servers
// run beside the tests of either build. A socket is an int here as on POSIX; a Winsock handle fits one.

// What PollSocket saw.
enum class ESocketReady
{
    Nothing,  // the time passed
    Readable, // data, a connection to accept, or an end (a read then says which)
    HungUp,   // the peer closed or reset the connection
};

// Waits up to nTimeoutMs (a negative one: without a bound) for fd to become readable.
ESocketReady PollSocket(int fd, int nTimeoutMs);
// Waits up to nTimeoutMs for the first of two sockets to become readable: 0 or 1, or -1 when neither did.
int PollEither(int fd0, int fd1, int nTimeoutMs);
// What recv returns: the bytes read, 0 at the end, less on an error.
long ReceiveSome(int fd, char* pBuffer, std::size_t nSize);
// What send returns; never raises SIGPIPE. -2 for a send that would block (the send timeout passed).
long SendSome(int fd, const char* pData, std::size_t nSize);
void SetSendTimeout(int fd, int nMs);
void ShutdownSending(int fd);
// Makes a listening socket refuse further connections and wakes a thread waiting on it. Winsock cannot shut a
// listening socket down, so there it is closed: true when it was, and must not be closed again.
bool ShutdownListener(int fd);
void CloseSocket(int fd);
// Makes a TCP socket (Winsock is started first where it needs starting); -1 on failure.
int NewTcpSocket();
// The next connection of a listening socket, or -1.
int AcceptSocket(int fd);
// Begins a connection to 127.0.0.1:nPort without waiting for it; the socket, or -1.
int BeginConnect(int nPort);
