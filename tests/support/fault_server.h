#pragma once

#include "support/loopback_listener.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One scripted answer to one request, on a connection of its own.
struct FaultReply
{
    std::string strBytes; // sent as they stand: status line, header fields, body
    // After this many bytes the server pauses for up to nPauseMs. The pause ends early when the client hangs
    // up, and then the rest is never sent; otherwise the rest follows. The connection is closed at the end.
    std::size_t nPauseAt = std::string::npos;
    int nPauseMs = 0;
    // From this byte on the reply trickles: one byte every nTrickleMs, until the client hangs up (then
    // ClientLeftDuringPause tells). No pause then.
    std::size_t nTrickleAt = std::string::npos;
    int nTrickleMs = 0;
    // The connection stays open after this reply, and the next reply answers the next request on it (or, when
    // the client opens another connection instead, that one).
    bool bKeepOpen = false;
};

// A misbehaving HTTP server on a free loopback port: it answers the n-th request with the n-th reply, each on a
// connection of its own unless a reply keeps its connection open, then refuses further connections. Its thread ends by
// itself once the script is played or after a bound of time, and at the latest on destruction.
class FaultServer
{
public:
    explicit FaultServer(std::vector<FaultReply> replies);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int Port() const { return m_listener.Port(); }
    std::string Host() const { return m_listener.Host(); }                                // "127.0.0.1:<port>"
    std::string Url(const std::string& strPath) const { return m_listener.Url(strPath); } // strPath starts with '/'

    // Waits until every reply has been played and the thread has ended; replies that no connection asks for
    // within a few seconds are given up.
    void Finish();
    // The request heads received, in order.
    std::vector<std::string> Requests() const;
    // Whether the client hung up during the pause of reply i, so that its rest was never sent.
    bool ClientLeftDuringPause(std::size_t i) const;
    // The connections accepted so far.
    std::size_t Connections() const;

private:
    void Run();
    enum class EServed
    {
        Closed,   // the reply was played and its connection is done
        KeptOpen, // the reply was played and the next request may come on its connection
        NotAsked, // on a kept connection, the client opened another one or hung up: the reply waits for that
    };
    // Reads a request on fd and plays reply nIndex (bFirst: the connection's first).
    EServed Serve(int fd, std::size_t nIndex, bool bFirst);

    std::vector<FaultReply> m_replies;
    CLoopbackListener m_listener;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinishing{false};
    std::atomic<long long> m_finishBy{0}; // steady clock ticks
    std::atomic<std::size_t> m_nConnections{0};

    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<bool> m_left;
    std::thread m_thread;
};

// A complete response head with the given status, a Content-Length and Connection: close, plus extra
// header lines (each ending in "\r\n").
std::string ResponseHead(int nStatus, std::size_t nContentLength, const std::string& strExtra = {});

// The number of threads of this process right now.
std::size_t CountThreads();
