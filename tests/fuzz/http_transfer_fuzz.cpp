// HTTP responses from a mirror, played by a server on loopback to DownloadToFile and DownloadText: status
// line, header fields, Content-Length, Content-Range, redirects, 1xx heads and body lengths come from the input.
// The server is hostile in its head but honest in its body: a body is the resource's bytes from the offset the
// server's own status and Content-Range name (from 0 unless it answers 206 with a Content-Range), and a
// redirect's body is bytes that are never the resource's. Whatever the heads say, the local file then holds
// only the resource's bytes at their own offsets (a prefix of the resource), an existing partial file is never
// lost, and a text is a piece of one body.

#include "fuzz_support.h"
#include "support/loopback_listener.h"
#include "update/files/text.h"
#include "update/net/http_timeouts.h"
#include "update/net/http_transfer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Every connection the process makes goes to this machine: the client follows only redirects the harness
// writes, to the loopback server. Anything else stops the run before a packet leaves.
extern "C" int connect(int fd, const struct sockaddr* pAddr, socklen_t nLength)
{
    using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<ConnectFn>(::dlsym(RTLD_NEXT, "connect"));
    bool bLocal = false;
    if (pAddr != nullptr && pAddr->sa_family == AF_UNIX)
    {
        bLocal = true;
    }
    else if (pAddr != nullptr && pAddr->sa_family == AF_INET && nLength >= sizeof(sockaddr_in))
    {
        const auto* pIn = reinterpret_cast<const sockaddr_in*>(pAddr);
        bLocal = (ntohl(pIn->sin_addr.s_addr) >> 24) == 127;
    }
    else if (pAddr != nullptr && pAddr->sa_family == AF_INET6 && nLength >= sizeof(sockaddr_in6))
    {
        bLocal = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(pAddr)->sin6_addr);
    }
    FUZZ_REQUIRE(bLocal);
    return real(fd, pAddr, nLength);
}

namespace
{

// The resource: a byte for every offset, never 0 (so that a text keeps all of it), from a seed of the input.
char ResourceByte(uint32_t dwSeed, uint64_t nOffset)
{
    uint64_t x = (static_cast<uint64_t>(dwSeed) << 32) ^ (nOffset * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<char>(x % 255 + 1);
}

std::string Resource(uint32_t dwSeed, uint64_t nOffset, std::size_t nLength)
{
    std::string strBytes(nLength, '\0');
    for (std::size_t i = 0; i < nLength; ++i)
    {
        strBytes[i] = ResourceByte(dwSeed, nOffset + i);
    }
    return strBytes;
}

// Bytes that differ from the resource's at every offset.
std::string Foreign(uint32_t dwSeed, std::size_t nLength)
{
    std::string strBytes = Resource(dwSeed, 0, nLength);
    for (char& c : strBytes)
    {
        c = static_cast<char>(c ^ 0x5A);
    }
    return strBytes;
}

// Whether a header line may go out as the input made it: the harness writes Location and Content-Range itself,
// and a line that libcurl takes for the end of the head (one that starts with CR or LF) would make the rest of
// the head count as body, where the server means it to be the head.
bool MayBeSent(std::string_view line)
{
    const std::string strLower = LowerAscii(line);
    return !line.empty() && line[0] != '\r' && line[0] != '\n' && strLower.find("location") == std::string::npos &&
           strLower.rfind("content-range", 0) != 0;
}

constexpr int kStatuses[] = {200, 206, 416, 301, 302, 303, 307, 308, 300, 100, 103, 204, 304, 404, 500, 203};

int Status(FuzzedDataProvider& input)
{
    return input.ConsumeBool() ? input.PickValueInArray(kStatuses) : input.ConsumeIntegralInRange<int>(100, 999);
}

// One header line the input chooses: raw text, or a field of the kinds the client reads, well or badly formed,
// or a line that only looks like a status line or a blank line. Without its line end.
std::string FieldLine(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 7))
    {
    case 0:
        return "Content-Length: " + std::to_string(input.ConsumeIntegralInRange<uint64_t>(0, 4000));
    case 1:
        return "Content-Length:" + input.ConsumeRandomLengthString(24);
    case 2:
        return "Transfer-Encoding: " + std::string(input.ConsumeBool() ? "chunked" : "identity");
    case 3:
        // libcurl refuses a field line without a colon, so a look-alike status line needs one to get through.
        return std::string(input.ConsumeBool() ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(Status(input)) +
               (input.ConsumeBool() ? " Reason: x" : " Reason");
    case 4:
        return std::string(input.ConsumeIntegralInRange<std::size_t>(1, 3), input.ConsumeBool() ? ' ' : '\t') +
               (input.ConsumeBool() ? ":" : "");
    case 5:
        return " " + input.ConsumeRandomLengthString(24); // a folded continuation
    case 6:
        return "Connection: " + std::string(input.ConsumeBool() ? "keep-alive" : "close");
    default:
        return input.ConsumeRandomLengthString(120);
    }
}

// One response as the server sends it.
struct CReply
{
    std::string strBytes;
    bool bMore = false;       // a 1xx head: the next reply follows on the same connection
    uint64_t nBodyOffset = 0; // where in the resource the body starts
    bool bResource = false;   // the body is the resource's
    std::size_t nBodyLength = 0;
};

CReply MakeReply(FuzzedDataProvider& input, uint32_t dwSeed, uint64_t nLocal)
{
    CReply reply;
    const int nStatus = Status(input);
    const bool bInformational = nStatus < 200;
    const bool bRedirect = nStatus >= 300 && nStatus < 400;
    const std::string strStatusLine =
        std::string(input.ConsumeBool() ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(nStatus) + " Reason";
    reply.nBodyLength = bInformational ? 0 : input.ConsumeIntegralInRange<std::size_t>(0, 3000);

    // The harness's own fields: what makes the body honest (Content-Range), and the redirect's target.
    std::vector<std::string> own;
    switch (input.ConsumeIntegralInRange<int>(0, 2))
    {
    case 0:
        break;
    case 1:
        own.push_back("Content-Length: " + std::to_string(reply.nBodyLength));
        break;
    default:
        own.push_back("Content-Length: " + std::to_string(input.ConsumeIntegralInRange<uint64_t>(0, 4000)));
        break;
    }
    uint64_t nFirst = 0;
    bool bRange = true;
    switch (input.ConsumeIntegralInRange<int>(0, 2))
    {
    case 0:
        bRange = false;
        break;
    case 1: // the rest of the resource from where the local file ends, as an honest server answers a range
        nFirst = nLocal;
        own.push_back("Content-Range: bytes " + std::to_string(nFirst) + "-" +
                      std::to_string(nFirst + reply.nBodyLength - (reply.nBodyLength > 0 ? 1 : 0)) + "/" +
                      std::to_string(nFirst + reply.nBodyLength));
        break;
    default:
    {
        nFirst = input.ConsumeIntegralInRange<uint64_t>(0, 4000);
        const uint64_t nLast = input.ConsumeIntegralInRange<uint64_t>(0, 4000);
        const uint64_t nTotal = input.ConsumeIntegralInRange<uint64_t>(0, 4000);
        own.push_back("Content-Range: bytes " + std::to_string(nFirst) + "-" + std::to_string(nLast) + "/" +
                      std::to_string(nTotal));
        break;
    }
    }
    const bool bLocation = input.ConsumeBool();
    if (bLocation)
    {
        own.push_back("Location: /moved");
    }

    // The input's fields, with the harness's own at places the input chooses.
    std::vector<std::string> lines;
    const std::size_t nFields = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t i = 0; i < nFields; ++i)
    {
        std::string strLine = FieldLine(input);
        // A line end inside the text splits it; each piece is a line of its own.
        std::size_t nStart = 0;
        while (nStart <= strLine.size())
        {
            const std::size_t nEnd = std::min(strLine.find('\n', nStart), strLine.size());
            const std::string strPiece = strLine.substr(nStart, nEnd - nStart);
            if (MayBeSent(strPiece))
            {
                lines.push_back(strPiece);
            }
            nStart = nEnd + 1;
        }
    }
    for (const std::string& strOwn : own)
    {
        lines.insert(lines.begin() +
                         static_cast<std::ptrdiff_t>(input.ConsumeIntegralInRange<std::size_t>(0, lines.size())),
                     strOwn);
    }

    std::string strHead = strStatusLine + "\r\n";
    for (const std::string& strLine : lines)
    {
        strHead += strLine + (input.ConsumeBool() ? "\r\n" : "\n");
    }
    reply.bMore = bInformational;
    if (!bInformational)
    {
        strHead += "Connection: close\r\n";
    }
    strHead += "\r\n";

    reply.bResource = !(bRedirect && bLocation);
    reply.nBodyOffset = nStatus == 206 && bRange ? nFirst : 0;
    reply.strBytes = strHead + (reply.bResource ? Resource(dwSeed, reply.nBodyOffset, reply.nBodyLength)
                                                : Foreign(dwSeed, reply.nBodyLength));
    return reply;
}

// The loopback server: the n-th connection gets the n-th reply (with the 1xx replies before it); once the
// replies run out, a connection is closed unanswered.
class CLoopbackServer
{
public:
    CLoopbackServer() : m_listener(16) { FUZZ_REQUIRE(::pipe2(m_wake, O_CLOEXEC) == 0); }

    std::string Url(const std::string& strPath) const { return m_listener.Url(strPath); }

    // Plays replies on a thread of its own until Stop.
    void Start(const std::vector<CReply>& replies)
    {
        m_thread = std::thread([this, &replies] { Serve(replies); });
    }

    void Stop()
    {
        const char c = 0;
        FUZZ_REQUIRE(::write(m_wake[1], &c, 1) == 1);
        m_thread.join();
    }

private:
    void Serve(const std::vector<CReply>& replies)
    {
        std::size_t nNext = 0;
        for (;;)
        {
            pollfd fds[2] = {{m_listener.Fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
            {
                continue;
            }
            if (fds[1].revents != 0)
            {
                char c;
                FUZZ_REQUIRE(::read(m_wake[0], &c, 1) == 1);
                return;
            }
            const int fd = m_listener.Accept();
            if (fd < 0)
            {
                continue;
            }
            if (ReadRequest(fd))
            {
                while (nNext < replies.size())
                {
                    const CReply& reply = replies[nNext++];
                    SendAll(fd, reply.strBytes);
                    if (!reply.bMore)
                    {
                        break;
                    }
                }
            }
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        }
    }

    // The request head, up to its blank line; false when the client goes away or waits too long.
    static bool ReadRequest(int fd)
    {
        std::string strRequest;
        while (strRequest.find("\r\n\r\n") == std::string::npos && strRequest.size() < 65536)
        {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 3000) <= 0)
            {
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                return false;
            }
            strRequest.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    static void SendAll(int fd, const std::string& strBytes)
    {
        std::size_t nDone = 0;
        while (nDone < strBytes.size())
        {
            const ssize_t n = ::send(fd, strBytes.data() + nDone, strBytes.size() - nDone, MSG_NOSIGNAL);
            if (n <= 0)
            {
                return;
            }
            nDone += static_cast<std::size_t>(n);
        }
    }

    CLoopbackListener m_listener;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

CLoopbackServer& Server()
{
    static CLoopbackServer server;
    return server;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Straight to the loopback server, whatever proxy the environment names.
    for (const char* pszName : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    {
        ::unsetenv(pszName);
    }
    ::setenv("no_proxy", "*", 1);
    // A client that waits for a server that has said everything would show as a slow input, not a finding.
    SetTransferTimeoutsForTesting(3000, 3000);
    Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    const uint32_t dwSeed = input.ConsumeIntegral<uint32_t>();
    const bool bText = input.ConsumeBool();
    const bool bLocal = !bText && input.ConsumeBool();
    const uint64_t nLocal = bLocal ? input.ConsumeIntegralInRange<uint64_t>(0, 3000) : 0;
    std::vector<CReply> replies(input.ConsumeIntegralInRange<std::size_t>(1, 7));
    for (CReply& reply : replies)
    {
        reply = MakeReply(input, dwSeed, nLocal);
    }

    const fs::path local = ScratchFolder() / "a.pack";
    std::error_code ec;
    fs::remove(local, ec);
    // The side file of an earlier input would vouch for this one's local file.
    fs::remove(ResumeValidatorPath(local.string()), ec);
    if (bLocal)
    {
        WriteWholeFile(local, Resource(dwSeed, 0, nLocal));
    }

    CLoopbackServer& server = Server();
    server.Start(replies);
    if (bText)
    {
        const std::string strText = DownloadText(server.Url("/patch.dat")).body.value_or("");
        server.Stop();
        // The whole text, or nothing: one body of a reply that carries the resource.
        bool bFromABody = strText.empty();
        for (const CReply& reply : replies)
        {
            bFromABody = bFromABody || (reply.bResource && strText.size() <= reply.nBodyLength &&
                                        strText == Resource(dwSeed, reply.nBodyOffset, strText.size()));
        }
        FUZZ_REQUIRE(bFromABody);
        FUZZ_REQUIRE(!fs::exists(local));
        return 0;
    }

    const bool bComplete = DownloadToFile(server.Url("/a.pack"), local.string()).bComplete;
    server.Stop();
    std::string strBytes;
    const bool bExists = ReadWholeFile(local, strBytes);
    FUZZ_REQUIRE(bExists || (!bLocal && !bComplete));
    if (bExists)
    {
        FUZZ_REQUIRE(strBytes == Resource(dwSeed, 0, strBytes.size()));
    }
    return 0;
}
