#pragma once

#include <string>

// A listening TCP socket on a free port of 127.0.0.1, closed on destruction: the one place the test servers
// get their port. Throws std::runtime_error when no port can be had.
class CLoopbackListener
{
public:
    // nBacklog: the length of the queue of connections not yet accepted (0 makes a port that soon stops
    // answering new connection attempts).
    explicit CLoopbackListener(int nBacklog = 8);
    ~CLoopbackListener();
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    int Fd() const { return m_nFd; }
    int Port() const { return m_nPort; }
    std::string Host() const;                          // "127.0.0.1:<port>"
    std::string Url(const std::string& strPath) const; // strPath starts with '/'

    // The next connection, or -1. nTimeoutMs < 0 waits until one comes or Shutdown is called; otherwise at most
    // that long. The caller closes the connection.
    int Accept(int nTimeoutMs = -1) const;
    // Refuses further connections and wakes a thread waiting in Accept; any thread.
    void Shutdown();
    // Gives the port up at once, before destruction.
    void Close();

private:
    int m_nFd = -1;
    int m_nPort = 0;
    bool m_bShutDown = false; // the socket is closed already (Winsock)
};
