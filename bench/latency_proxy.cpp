// A TCP delay line for bench/update.sh: listens on a loopback port, forwards every connection to one upstream
// address and gives the path a round-trip time. Each connection is taken up one round trip after it was
// accepted (the handshake a real path costs), and every chunk read from one side is written to the other half
// a round trip after it was read, in order. Without --rate-kib nothing limits the bandwidth: a delay, not a
// throttle. With it, what the upstream sends to the clients passes one line of that many KiB/s that all
// connections share, as a player's downlink: each chunk takes its size / rate on the line after the chunks read
// before it, then half a round trip; the line holds at most 100 ms of bytes (or a round trip, when longer), and
// the upstream sides are not read while it is full, so the senders wait as they would for a slow link.
//
//   latency_proxy --upstream HOST:PORT --rtt-ms MS [--rate-kib KIB] [--listen PORT]
//
// The listening port (an ephemeral one unless --listen gives it) is printed as the first line on stdout.
// One thread, epoll, and a timerfd armed at the next moment something is due.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

using Nanos = long long;

Nanos Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Reading stops on a side while this much is on its way to the other one.
constexpr std::size_t kMaxQueued = 32u << 20;
constexpr std::size_t kReadSize = 64u << 10;

struct CChunk
{
    Nanos due = 0;
    std::vector<char> bytes; // empty: the sender closed its half
    std::size_t offset = 0;
};

struct CConnection;

// One socket of a connection; epoll events carry a pointer to it.
struct CSide
{
    CConnection* pConnection = nullptr;
    int nFd = -1;
    bool bReadOpen = true;       // no end of stream read yet
    bool bWriteShut = false;     // the other side's end of stream has been passed on
    std::deque<CChunk> outgoing; // what was read from the other side, due to be written here
    std::size_t nQueued = 0;
    uint32_t dwEvents = 0; // what epoll watches now
    bool bWatched = false; // in the epoll set
};

struct CConnection
{
    Nanos startAt = 0; // when the handshake's round trip is over
    bool bStarted = false;
    bool bConnected = false; // the upstream connect has completed
    bool bDead = false;
    CSide client;
    CSide upstream;
};

class CProxy
{
public:
    CProxy(int nEpoll, int nTimer, int nListen, sockaddr_in upstreamAddress, Nanos rtt, double dBytesPerSecond)
        : m_nEpoll(nEpoll), m_nTimer(nTimer), m_nListen(nListen), m_upstreamAddress(upstreamAddress), m_rtt(rtt),
          m_dBytesPerSecond(dBytesPerSecond), m_lineHold(std::max<Nanos>(rtt, 100000000LL))
    {
    }

    int Run();

private:
    void Accept();
    void Begin(CConnection& c);
    void OnEvent(CSide& side, uint32_t dwEvents);
    void ReadFrom(CSide& from);
    void Flush(CSide& to, Nanos now);
    void Watch(CSide& side);
    void Kill(CConnection& c);
    void RunDue();
    void ArmTimer();
    static CSide& Other(CSide& side)
    {
        return &side == &side.pConnection->client ? side.pConnection->upstream : side.pConnection->client;
    }

    int m_nEpoll;
    int m_nTimer;
    int m_nListen;
    sockaddr_in m_upstreamAddress;
    Nanos m_rtt;
    double m_dBytesPerSecond; // the downlink's rate; 0: none
    Nanos m_lineHold;         // the most the line holds, in time on it
    Nanos m_lineFree = 0;     // when the line has sent everything put on it
    Nanos m_armedAt = 0;      // what the timer is set to; 0: disarmed
    // Whether the downlink takes more now.
    bool LineHasRoom(Nanos now) const { return m_dBytesPerSecond <= 0 || m_lineFree - now < m_lineHold; }
    std::set<std::unique_ptr<CConnection>> m_connections;
};

void CProxy::Accept()
{
    for (;;)
    {
        const int nFd = accept4(m_nListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (nFd < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                std::perror("latency_proxy: accept");
            }
            return;
        }
        const int nOne = 1;
        setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        auto c = std::make_unique<CConnection>();
        c->startAt = Now() + m_rtt;
        c->client.pConnection = c.get();
        c->client.nFd = nFd;
        c->upstream.pConnection = c.get();
        // Not watched until the handshake's round trip is over: what the client sends meanwhile waits in the
        // socket, as it would wait for the handshake.
        m_connections.insert(std::move(c));
    }
}

void CProxy::Begin(CConnection& c)
{
    c.bStarted = true;
    const int nFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nFd < 0)
    {
        std::perror("latency_proxy: socket");
        Kill(c);
        return;
    }
    const int nOne = 1;
    setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    c.upstream.nFd = nFd;
    if (connect(nFd, reinterpret_cast<const sockaddr*>(&m_upstreamAddress), sizeof(m_upstreamAddress)) == 0)
    {
        c.bConnected = true;
    }
    else if (errno != EINPROGRESS)
    {
        std::perror("latency_proxy: connect");
        Kill(c);
        return;
    }
    for (CSide* side : {&c.client, &c.upstream})
    {
        epoll_event event{};
        event.data.ptr = side;
        epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, side->nFd, &event);
        side->bWatched = true;
    }
    Watch(c.client);
    Watch(c.upstream);
}

// Reads while a side is open and the other direction's queue has room; writes while something due waits.
void CProxy::Watch(CSide& side)
{
    CConnection& c = *side.pConnection;
    if (c.bDead || !side.bWatched)
    {
        return;
    }
    if (!side.bReadOpen && side.bWriteShut)
    {
        // Both halves are done: epoll would report the hang-up over and over while the other side finishes.
        epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, side.nFd, nullptr);
        side.bWatched = false;
        return;
    }
    uint32_t dwWanted = 0;
    const bool bReady = &side == &c.client || c.bConnected;
    if (bReady && side.bReadOpen && Other(side).nQueued < kMaxQueued && (&side == &c.client || LineHasRoom(Now())))
    {
        dwWanted |= EPOLLIN;
    }
    if (!c.bConnected && &side == &c.upstream)
    {
        dwWanted |= EPOLLOUT; // the connect's completion
    }
    else if (!side.outgoing.empty() && side.outgoing.front().due <= Now())
    {
        dwWanted |= EPOLLOUT;
    }
    if (dwWanted != side.dwEvents)
    {
        epoll_event event{};
        event.events = dwWanted;
        event.data.ptr = &side;
        epoll_ctl(m_nEpoll, EPOLL_CTL_MOD, side.nFd, &event);
        side.dwEvents = dwWanted;
    }
}

void CProxy::Kill(CConnection& c)
{
    if (c.bDead)
    {
        return;
    }
    c.bDead = true;
    for (CSide* side : {&c.client, &c.upstream})
    {
        if (side->nFd >= 0)
        {
            close(side->nFd); // closing drops it from the epoll set too
            side->nFd = -1;
        }
        side->outgoing.clear();
        side->nQueued = 0;
    }
}

void CProxy::ReadFrom(CSide& from)
{
    CSide& to = Other(from);
    const bool bDownlink = &from == &from.pConnection->upstream;
    while (from.bReadOpen && to.nQueued < kMaxQueued && (!bDownlink || LineHasRoom(Now())))
    {
        CChunk chunk;
        chunk.bytes.resize(kReadSize);
        const ssize_t nRead = read(from.nFd, chunk.bytes.data(), chunk.bytes.size());
        if (nRead < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                Kill(*from.pConnection); // a reset: nothing more gets through either way
            }
            return;
        }
        const Nanos now = Now();
        chunk.due = now + m_rtt / 2;
        if (bDownlink && m_dBytesPerSecond > 0 && nRead > 0)
        {
            m_lineFree =
                std::max(m_lineFree, now) + static_cast<Nanos>(static_cast<double>(nRead) * 1e9 / m_dBytesPerSecond);
            chunk.due = m_lineFree + m_rtt / 2;
        }
        if (nRead == 0)
        {
            from.bReadOpen = false;
            chunk.bytes.clear();
        }
        else
        {
            chunk.bytes.resize(static_cast<std::size_t>(nRead));
            to.nQueued += chunk.bytes.size();
        }
        to.outgoing.push_back(std::move(chunk));
        // One chunk per event: epoll reports the socket again, and the writes due meanwhile go first.
        return;
    }
}

void CProxy::Flush(CSide& to, Nanos now)
{
    CConnection& c = *to.pConnection;
    if (c.bDead || !c.bConnected || to.nFd < 0)
    {
        return;
    }
    while (!to.outgoing.empty() && to.outgoing.front().due <= now)
    {
        CChunk& chunk = to.outgoing.front();
        if (chunk.bytes.empty())
        {
            shutdown(to.nFd, SHUT_WR);
            to.bWriteShut = true;
            to.outgoing.pop_front();
            continue;
        }
        const ssize_t nWritten =
            send(to.nFd, chunk.bytes.data() + chunk.offset, chunk.bytes.size() - chunk.offset, MSG_NOSIGNAL);
        if (nWritten < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                Kill(c);
            }
            return;
        }
        chunk.offset += static_cast<std::size_t>(nWritten);
        to.nQueued -= static_cast<std::size_t>(nWritten);
        if (chunk.offset < chunk.bytes.size())
        {
            return; // the socket is full: EPOLLOUT says when to go on
        }
        to.outgoing.pop_front();
    }
    if (c.client.bWriteShut && c.upstream.bWriteShut)
    {
        Kill(c); // both halves closed and passed on
    }
}

void CProxy::OnEvent(CSide& side, uint32_t dwEvents)
{
    CConnection& c = *side.pConnection;
    if (c.bDead)
    {
        return;
    }
    if (&side == &c.upstream && !c.bConnected)
    {
        int nError = 0;
        socklen_t nLength = sizeof(nError);
        getsockopt(side.nFd, SOL_SOCKET, SO_ERROR, &nError, &nLength);
        if (nError != 0)
        {
            std::fprintf(stderr, "latency_proxy: connect: %s\n", std::strerror(nError));
            Kill(c);
            return;
        }
        c.bConnected = true;
    }
    if (dwEvents & (EPOLLIN | EPOLLHUP | EPOLLERR))
    {
        ReadFrom(side);
    }
    if (!c.bDead && (dwEvents & EPOLLOUT))
    {
        Flush(side, Now());
    }
    if (!c.bDead)
    {
        Flush(c.client, Now());
        Flush(c.upstream, Now());
    }
    Watch(c.client);
    Watch(c.upstream);
}

void CProxy::RunDue()
{
    const Nanos now = Now();
    for (const auto& pConnection : m_connections)
    {
        CConnection& c = *pConnection;
        if (!c.bStarted && c.startAt <= now)
        {
            Begin(c);
        }
        if (c.bStarted && !c.bDead)
        {
            Flush(c.client, now);
            Flush(c.upstream, now);
            Watch(c.client);
            Watch(c.upstream);
        }
    }
    std::erase_if(m_connections, [](const std::unique_ptr<CConnection>& c) { return c->bDead; });
}

// The timer fires at the earliest moment a connection is to be taken up or a chunk is due.
void CProxy::ArmTimer()
{
    Nanos next = 0;
    for (const auto& pConnection : m_connections)
    {
        const CConnection& c = *pConnection;
        Nanos due = 0;
        if (!c.bStarted)
        {
            due = c.startAt;
        }
        else
        {
            for (const CSide* side : {&c.client, &c.upstream})
            {
                if (!side->outgoing.empty() && (due == 0 || side->outgoing.front().due < due))
                {
                    due = side->outgoing.front().due;
                }
            }
        }
        if (due != 0 && (next == 0 || due < next))
        {
            next = due;
        }
    }
    // A full line frees room before anything is due: the upstream sides are read again then.
    const Nanos roomAt = m_lineFree - m_lineHold + 1;
    if (!LineHasRoom(Now()) && (next == 0 || roomAt < next))
    {
        next = roomAt;
    }
    if (next == m_armedAt)
    {
        return;
    }
    m_armedAt = next;
    itimerspec spec{};
    if (next != 0)
    {
        spec.it_value.tv_sec = static_cast<time_t>(next / 1000000000LL);
        spec.it_value.tv_nsec = static_cast<long>(next % 1000000000LL);
    }
    timerfd_settime(m_nTimer, TFD_TIMER_ABSTIME, &spec, nullptr); // a zero value disarms it
}

int CProxy::Run()
{
    static int nListenTag = 0;
    static int nTimerTag = 0;
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.ptr = &nListenTag;
    epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nListen, &listen);
    epoll_event timer{};
    timer.events = EPOLLIN;
    timer.data.ptr = &nTimerTag;
    epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nTimer, &timer);

    std::vector<epoll_event> events(256);
    for (;;)
    {
        const int nEvents = epoll_wait(m_nEpoll, events.data(), static_cast<int>(events.size()), -1);
        if (nEvents < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            std::perror("latency_proxy: epoll_wait");
            return 1;
        }
        for (int i = 0; i < nEvents; ++i)
        {
            void* pTag = events[i].data.ptr;
            if (pTag == &nListenTag)
            {
                Accept();
            }
            else if (pTag == &nTimerTag)
            {
                uint64_t nExpired = 0;
                [[maybe_unused]] const ssize_t nRead = read(m_nTimer, &nExpired, sizeof(nExpired));
                m_armedAt = 0;
            }
            else
            {
                OnEvent(*static_cast<CSide*>(pTag), events[i].events);
            }
        }
        // Connections are freed only here, after every event of the batch that may point at them.
        RunDue();
        ArmTimer();
    }
}

bool ParseUpstream(const std::string& strValue, sockaddr_in& address)
{
    const std::size_t nColon = strValue.rfind(':');
    if (nColon == std::string::npos)
    {
        return false;
    }
    address = {};
    address.sin_family = AF_INET;
    const std::string strHost = strValue.substr(0, nColon);
    if (inet_pton(AF_INET, strHost == "localhost" ? "127.0.0.1" : strHost.c_str(), &address.sin_addr) != 1)
    {
        return false;
    }
    char* pEnd = nullptr;
    const long nPort = std::strtol(strValue.c_str() + nColon + 1, &pEnd, 10);
    if (*pEnd != '\0' || nPort < 1 || nPort > 65535)
    {
        return false;
    }
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: latency_proxy --upstream HOST:PORT --rtt-ms MS [--rate-kib KIB] [--listen PORT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    sockaddr_in upstream{};
    bool bUpstream = false;
    double dRttMs = -1;
    double dRateKib = 0;
    long nListenPort = 0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string strName = argv[i];
        const std::string strValue = argv[i + 1];
        char* pEnd = nullptr;
        if (strName == "--upstream")
        {
            bUpstream = ParseUpstream(strValue, upstream);
            if (!bUpstream)
            {
                return Usage();
            }
        }
        else if (strName == "--rtt-ms")
        {
            dRttMs = std::strtod(strValue.c_str(), &pEnd);
            if (*pEnd != '\0' || dRttMs < 0)
            {
                return Usage();
            }
        }
        else if (strName == "--rate-kib")
        {
            dRateKib = std::strtod(strValue.c_str(), &pEnd);
            if (*pEnd != '\0' || dRateKib < 0)
            {
                return Usage();
            }
        }
        else if (strName == "--listen")
        {
            nListenPort = std::strtol(strValue.c_str(), &pEnd, 10);
            if (*pEnd != '\0' || nListenPort < 0 || nListenPort > 65535)
            {
                return Usage();
            }
        }
        else
        {
            return Usage();
        }
    }
    if (argc % 2 != 1 || !bUpstream || dRttMs < 0)
    {
        return Usage();
    }
    std::signal(SIGPIPE, SIG_IGN);

    const int nListen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int nOne = 1;
    setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nListenPort));
    if (bind(nListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(nListen, 512) != 0)
    {
        std::perror("latency_proxy: listen");
        return 1;
    }
    socklen_t nLength = sizeof(address);
    getsockname(nListen, reinterpret_cast<sockaddr*>(&address), &nLength);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int nEpoll = epoll_create1(EPOLL_CLOEXEC);
    const int nTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (nEpoll < 0 || nTimer < 0)
    {
        std::perror("latency_proxy: epoll");
        return 1;
    }
    CProxy proxy(nEpoll, nTimer, nListen, upstream, static_cast<Nanos>(dRttMs * 1e6), dRateKib * 1024);
    return proxy.Run();
}
