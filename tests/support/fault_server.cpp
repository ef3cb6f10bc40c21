/*
 * Plays a script of raw HTTP replies to a client under test, one per request and in order, on a
 * thread that the constructor starts. Run accepts one connection at a time and has Serve read a
 * request, record it and send the reply with its trickle or pause; what Serve returns decides
 * whether the connection and the script move on. Requests and hang-ups are shared with the test
 * under a mutex, while stopping goes through atomics that the loops poll. Finish lets the script
 * run out before it joins the thread, and the destructor cuts it short.
 */
#include "support/fault_server.h"

#include "support/test_socket.h"

#include <chrono>
#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#endif

namespace
{

using Clock = std::chrono::steady_clock;

// Nothing a test plays takes longer; a server left waiting gives up after this.
constexpr auto kLifetime = std::chrono::seconds(60);
constexpr auto kFinishGrace = std::chrono::seconds(3);
// Bounds each wait on a socket, so the stop flag is looked at again about every 20 ms.
constexpr int kPollMs = 20;

const char* ReasonPhrase(int nStatus)
{
    switch (nStatus)
    {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// The length is announced, not checked against a body, so a reply may promise more than it sends.
// Each header in strExtra must end with its own line break, because the blank line follows
// directly: 206, 5 and an empty strExtra give the status line, "Content-Length: 5", "Connection:
// close" and the blank line.
std::string ResponseHead(int nStatus, std::size_t nContentLength, const std::string& strExtra)
{
    return "HTTP/1.1 " + std::to_string(nStatus) + " " + ReasonPhrase(nStatus) +
           "\r\nContent-Length: " + std::to_string(nContentLength) + "\r\nConnection: close\r\n" + strExtra + "\r\n";
}

// Gives 0 when the system's list of threads cannot be opened.
std::size_t CountThreads()
{
    std::size_t n = 0;
#ifdef _WIN32
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
    {
        return 0;
    }
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry))
    {
        n += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(hSnapshot);
#else
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    {
        ++n;
    }
#endif
    return n;
}

// m_left takes its size from m_replies after the move, so m_replies must be declared first. The
// thread starts in the body, once the members it uses exist.
FaultServer::FaultServer(std::vector<FaultReply> replies)
    : m_replies(std::move(replies)), m_left(m_replies.size(), false)
{
    m_thread = std::thread([this] { Run(); });
}

FaultServer::~FaultServer()
{
    // Set before Finish, so that the join does not wait out the grace period or a long pause.
    m_bStop.store(true);
    Finish();
}

void FaultServer::Finish()
{
    // Replies still unasked for after a short grace are given up.
    m_finishBy.store(Clock::now().time_since_epoch().count() +
                     std::chrono::duration_cast<Clock::duration>(kFinishGrace).count());
    // Set after the time limit, so that Run never sees the flag with a limit not yet stored.
    m_bFinishing.store(true);
    if (m_thread.joinable())
    {
        // The thread still uses the listener, so it must end before the listener is closed.
        m_thread.join();
    }
    m_listener.Close();
}

std::vector<std::string> FaultServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Also true for a client that hung up during a trickle; an index past the script gives false.
bool FaultServer::ClientLeftDuringPause(std::size_t i) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < m_left.size() && m_left[i];
}

void FaultServer::Run()
{
    try
    {
        const auto deadline = Clock::now() + kLifetime;
        // The index moves on only when a reply was used, so one that was not asked for waits for
        // the next connection.
        for (std::size_t i = 0; i < m_replies.size();)
        {
            const auto now = Clock::now();
            if (m_bStop.load() || now > deadline ||
                (m_bFinishing.load() && now.time_since_epoch().count() > m_finishBy.load()))
            {
                break;
            }
            const int fd = m_listener.Accept(kPollMs);
            if (fd < 0)
            {
                continue;
            }
            m_nConnections.fetch_add(1);
            // A reply that keeps its connection open answers the next request on it with the next reply.
            for (bool bFirst = true; i < m_replies.size(); bFirst = false)
            {
                // The first call on a connection never gives NotAsked: a client that connects and
                // closes without a word still uses up a reply and leaves an empty request.
                const EServed served = Serve(fd, i, bFirst);
                if (served == EServed::NotAsked)
                {
                    break;
                }
                ++i;
                if (served == EServed::Closed)
                {
                    break;
                }
            }
            CloseSocket(fd);
        }
        // Refuse whatever comes after the script.
        m_listener.Shutdown();
    }
    catch (...)
    {
        // A test server that fails simply stops answering; the test sees the client's failure.
    }
}

std::size_t FaultServer::Connections() const
{
    return m_nConnections.load();
}

FaultServer::EServed FaultServer::Serve(int fd, std::size_t nIndex, bool bFirst)
{
    const FaultReply& reply = m_replies[nIndex];
    SetSendTimeout(fd, kPollMs);

    // The request head, up to its blank line (bounded in size and time).
    std::string strRequest;
    const auto headDeadline = Clock::now() + std::chrono::seconds(5);
    while (strRequest.find("\r\n\r\n") == std::string::npos && strRequest.size() < 65536 && !m_bStop.load() &&
           Clock::now() < headDeadline)
    {
        if (!bFirst && strRequest.empty())
        {
            // A kept connection the client leaves idle while it opens another one: the reply goes to that one.
            const int nReady = PollEither(fd, m_listener.Fd(), kPollMs);
            if (nReady == 1)
            {
                // The new connection stays unaccepted here; Run closes this one and then accepts
                // it with the same reply index.
                return EServed::NotAsked;
            }
            if (nReady != 0)
            {
                continue;
            }
        }
        else if (PollSocket(fd, kPollMs) == ESocketReady::Nothing)
        {
            continue;
        }
        char buf[4096];
        const long n = ReceiveSome(fd, buf, sizeof(buf));
        if (n <= 0)
        {
            break;
        }
        strRequest.append(buf, static_cast<std::size_t>(n));
    }
    // Five silent seconds or a stop end up here too, without using up the reply.
    if (!bFirst && strRequest.empty())
    {
        return EServed::NotAsked; // the client closed the kept connection
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the first byte goes out, so a client that has its reply finds its
        // request in Requests().
        m_requests.push_back(strRequest);
    }

    auto sendAll = [&](std::string_view bytes)
    {
        while (!bytes.empty() && !m_bStop.load())
        {
            const long n = SendSome(fd, bytes.data(), bytes.size());
            if (n > 0)
            {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            else if (n != -2)
            {
                // A result of -2 is tried again until the server stops; any other result that
                // sends nothing ends the reply.
                return false;
            }
        }
        return bytes.empty();
    };

    const std::string_view all(reply.strBytes);
    // With 100 bytes and nTrickleAt 90, 90 go at once and the last ten singly, nTrickleMs before
    // each. A position at or past the end means no trickle, and a trickled reply skips the pause
    // below.
    if (reply.nTrickleAt < all.size())
    {
        // A byte at a time from there on, until the client hangs up.
        if (!sendAll(all.substr(0, reply.nTrickleAt)))
        {
            return EServed::Closed;
        }
        for (std::size_t i = reply.nTrickleAt; i < all.size() && !m_bStop.load(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.nTrickleMs));
            if (!sendAll(all.substr(i, 1)))
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_left[nIndex] = true;
                return EServed::Closed;
            }
        }
    }
    // With 100 bytes and nPauseAt 40, 40 go out, then the pause, then 60. Without a pause the
    // position is npos and everything goes in this first part.
    const std::size_t nFirst = reply.nPauseAt < all.size() ? reply.nPauseAt : all.size();
    if (reply.nTrickleAt >= all.size() && !sendAll(all.substr(0, nFirst)))
    {
        return EServed::Closed;
    }
    if (reply.nTrickleAt >= all.size() && reply.nPauseAt != std::string::npos)
    {
        const auto pauseEnd = Clock::now() + std::chrono::milliseconds(reply.nPauseMs);
        while (Clock::now() < pauseEnd && !m_bStop.load())
        {
            const ESocketReady ready = PollSocket(fd, kPollMs);
            if (ready == ESocketReady::Nothing)
            {
                continue;
            }
            char buf[256];
            // Bytes that arrive during the pause are read and dropped; reading nothing means the
            // client closed its side.
            if (ready == ESocketReady::HungUp || ReceiveSome(fd, buf, sizeof(buf)) <= 0)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_left[nIndex] = true;
                return EServed::Closed;
            }
        }
        if (!sendAll(all.substr(nFirst)))
        {
            return EServed::Closed;
        }
    }
    if (reply.bKeepOpen)
    {
        return EServed::KeptOpen;
    }
    // Closing only the sending side marks the end of the reply while reading goes on; a full close
    // with unread input could reset the connection and lose the reply's tail.
    ShutdownSending(fd);
    // Let the client read to the end before the socket goes away.
    const auto drainEnd = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < drainEnd && !m_bStop.load())
    {
        const ESocketReady ready = PollSocket(fd, kPollMs);
        if (ready == ESocketReady::Nothing)
        {
            continue;
        }
        char buf[4096];
        if (ready == ESocketReady::HungUp || ReceiveSome(fd, buf, sizeof(buf)) <= 0)
        {
            break;
        }
    }
    return EServed::Closed;
}
