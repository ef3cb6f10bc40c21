#include "update/net/http_get.h"

#include "support/fault_server.h"
#include "support/loopback_listener.h"
#include "support/test_socket.h"
#include "update/files/program_name.h"
#include "update/net/http_timeouts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

// HttpGet against a real server on loopback, the same table for every build: over libcurl on Linux, over
// WinHTTP on Windows (run under wine here). What a receiver is handed is the project's reading of the bytes,
// never the HTTP library's.

namespace
{

using Clock = std::chrono::steady_clock;

// Bytes of every value, the same in every run.
std::string Resource(std::size_t nSize, uint32_t n = 12345)
{
    std::string s(nSize, '\0');
    for (char& c : s)
    {
        n = n * 1103515245u + 12345u;
        c = static_cast<char>(n >> 24);
    }
    return s;
}

const std::string kResource = Resource(40000);
const std::size_t kSize = kResource.size();

std::string Head(int nStatus, std::size_t nLength, const std::string& strExtra = {})
{
    return ResponseHead(nStatus, nLength, strExtra);
}

// A head that keeps its connection open.
std::string KeepAliveHead(std::size_t nLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(nLength) + "\r\n\r\n";
}

std::string HeaderOf(const std::string& strRequest, const std::string& strName)
{
    const std::size_t nPos = strRequest.find("\r\n" + strName + ": ");
    if (nPos == std::string::npos)
    {
        return "";
    }
    const std::size_t nStart = nPos + 4 + strName.size();
    return strRequest.substr(nStart, strRequest.find("\r\n", nStart) - nStart);
}

// Takes every 2xx body (or declines every body), and remembers what it was handed.
class CRecordingReceiver : public CHttpReceiver
{
public:
    explicit CRecordingReceiver(bool bReadBody = true) : m_bReadBody(bReadBody) {}

    bool OnHead(const CHttpResponseHead& head) override
    {
        ++m_nHeads;
        m_head = head;
        return m_bReadBody && head.nStatus >= 200 && head.nStatus < 300;
    }
    bool OnBody(const char* pData, std::size_t nSize) override
    {
        EXPECT_GT(nSize, 0u);
        m_strBody.append(pData, nSize);
        if (m_onBody)
        {
            m_onBody();
        }
        return true;
    }

    bool m_bReadBody;
    int m_nHeads = 0;
    CHttpResponseHead m_head;
    std::string m_strBody;
    std::function<void()> m_onBody;
};

// Sets an environment variable for one test and restores it afterwards.
class CScopedEnv
{
public:
    CScopedEnv(const char* pszName, const char* pszValue) : m_strName(pszName)
    {
        if (const char* pszOld = std::getenv(pszName))
        {
            m_old = pszOld;
        }
        Set(pszValue);
    }
    ~CScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    void Set(const char* pszValue)
    {
#ifdef _WIN32
        _putenv_s(m_strName.c_str(), pszValue != nullptr ? pszValue : "");
#else
        if (pszValue != nullptr)
        {
            ::setenv(m_strName.c_str(), pszValue, 1);
        }
        else
        {
            ::unsetenv(m_strName.c_str());
        }
#endif
    }

    std::string m_strName;
    std::optional<std::string> m_old;
};

class HttpGetTest : public ::testing::Test
{
protected:
    void SetUp() override { SetTransferTimeoutsForTesting(2000, 1000); }
    void TearDown() override
    {
        SetTransferTimeoutsForTesting(0, 0);
        SetTransferDeadlinesForTesting(0, 0, 0);
    }
};

struct GetCase
{
    const char* pszName;
    std::function<std::vector<FaultReply>()> script;
    std::string strRange; // the request's Range and If-Range ("" for none)
    std::string strIfRange;
    EHttpGetResult result;
    long nStatus;                           // of the head the receiver was handed (0: none)
    std::optional<uint64_t> nContentLength; // as handed
    std::size_t nBodyFrom;                  // the receiver got kResource's bytes from here
    std::size_t nBody;                      // this many
    bool bTooSlow;
    bool bConnectionLost;
    std::size_t nRequests; // the server received
};

void PrintTo(const GetCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class HttpGetCaseTest : public HttpGetTest, public ::testing::WithParamInterface<GetCase>
{
};

TEST_P(HttpGetCaseTest, HandsTheReceiverWhatTheServerSent)
{
    const GetCase& c = GetParam();
    // A head deadline shorter than the default, though longer than the stall bound: wine's WinHTTP holds the
    // socket of a request that stalled before its head until WinHTTP's own head timeout passes.
    SetTransferDeadlinesForTesting(3000, 0, 0);
    FaultServer server(c.script());
    CRecordingReceiver receiver;
    CHttpGetFault fault;
    CHttpGetRequest request;
    request.strUrl = server.Url("/a.pack");
    request.strRange = c.strRange;
    request.strIfRange = c.strIfRange;
    request.pFault = &fault;
    EXPECT_EQ(HttpGet(request, receiver), c.result);
    server.Finish();
    EXPECT_EQ(receiver.m_nHeads, c.nStatus != 0 ? 1 : 0);
    EXPECT_EQ(receiver.m_head.nStatus, c.nStatus);
    EXPECT_EQ(receiver.m_head.nContentLength, c.nContentLength);
    EXPECT_EQ(receiver.m_strBody.size(), c.nBody);
    EXPECT_TRUE(receiver.m_strBody == kResource.substr(c.nBodyFrom, c.nBody)) << "bytes that are not the resource's";
    EXPECT_EQ(fault.bTooSlow, c.bTooSlow);
    EXPECT_EQ(fault.bConnectionLost, c.bConnectionLost);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.nRequests);
    for (const std::string& r : requests)
    {
        EXPECT_EQ(HeaderOf(r, "Range"), c.strRange) << r;
        EXPECT_EQ(HeaderOf(r, "If-Range"), c.strIfRange) << r;
    }
}

std::string Chunked(const std::string& strBody)
{
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", strBody.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) + strBody +
           "\r\n0\r\n\r\n";
}

const std::string kRange = "bytes=1000-";
const std::string kIfRange = "\"v1\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpGetCaseTest,
    ::testing::Values(
        GetCase{"HeadAndBody", [] { return std::vector<FaultReply>{{Head(200, kSize) + kResource}}; }, "", "",
                EHttpGetResult::Complete, 200, kSize, 0, kSize, false, false, 1},
        GetCase{"EmptyBody", [] { return std::vector<FaultReply>{{Head(200, 0)}}; }, "", "", EHttpGetResult::Complete,
                200, 0, 0, 0, false, false, 1},
        GetCase{"ShortBody", [] { return std::vector<FaultReply>{{Head(200, kSize) + kResource.substr(0, 15000)}}; },
                "", "", EHttpGetResult::Failed, 200, kSize, 0, 15000, false, true, 1},
        GetCase{"BytesPastContentLengthAreNotHanded",
                [] { return std::vector<FaultReply>{{Head(200, 30000) + kResource}}; }, "", "",
                EHttpGetResult::Complete, 200, 30000, 0, 30000, false, false, 1},
        // Which of two Content-Lengths would be the body's cannot be told: neither is, so no body is read.
        GetCase{"ConflictingContentLengths",
                [] { return std::vector<FaultReply>{{Head(200, 30000, "Content-Length: 40000\r\n") + kResource}}; }, "",
                "", EHttpGetResult::Failed, 200, std::nullopt, 0, 0, false, false, 1},
        GetCase{"RepeatedContentLength",
                [] { return std::vector<FaultReply>{{Head(200, kSize, "Content-Length: 40000\r\n") + kResource}}; }, "",
                "", EHttpGetResult::Complete, 200, kSize, 0, kSize, false, false, 1},
        GetCase{"NoContentLength", [] { return std::vector<FaultReply>{{"HTTP/1.0 200 OK\r\n\r\n" + kResource}}; }, "",
                "", EHttpGetResult::Failed, 200, std::nullopt, 0, 0, false, false, 1},
        GetCase{"Chunked", [] { return std::vector<FaultReply>{{Chunked(kResource)}}; }, "", "", EHttpGetResult::Failed,
                200, std::nullopt, 0, 0, false, false, 1},
        GetCase{"ChunkedBesideAContentLength",
                []
                {
                    return std::vector<FaultReply>{
                        {"HTTP/1.1 200 OK\r\nContent-Length: 40000\r\nTransfer-Encoding: chunked\r\n"
                         "Connection: close\r\n\r\n" +
                         kResource}};
                },
                "", "", EHttpGetResult::Failed, 200, std::nullopt, 0, 0, false, false, 1},
        GetCase{"RangeAnsweredWith206",
                []
                {
                    return std::vector<FaultReply>{
                        {Head(206, kSize - 1000, "Content-Range: bytes 1000-39999/40000\r\n") +
                         kResource.substr(1000)}};
                },
                kRange, kIfRange, EHttpGetResult::Complete, 206, kSize - 1000, 1000, kSize - 1000, false, false, 1},
        GetCase{"RangeAnsweredWith200", [] { return std::vector<FaultReply>{{Head(200, kSize) + kResource}}; }, kRange,
                kIfRange, EHttpGetResult::Complete, 200, kSize, 0, kSize, false, false, 1},
        GetCase{"RangeRefused",
                [] { return std::vector<FaultReply>{{Head(416, 0, "Content-Range: bytes */40000\r\n")}}; }, kRange,
                kIfRange, EHttpGetResult::EndedAtHead, 416, 0, 0, 0, false, false, 1},
        GetCase{"ErrorStatusDeclined", [] { return std::vector<FaultReply>{{Head(500, 5) + "oops!"}}; }, "", "",
                EHttpGetResult::EndedAtHead, 500, 5, 0, 0, false, false, 1},
        GetCase{"RedirectFollowed",
                []
                {
                    return std::vector<FaultReply>{{Head(302, 3, "Location: /elsewhere/a.pack\r\n") + "bye"},
                                                   {Head(200, kSize) + kResource}};
                },
                "", "", EHttpGetResult::Complete, 200, kSize, 0, kSize, false, false, 2},
        GetCase{"RedirectWithoutLocationIsTheAnswer", [] { return std::vector<FaultReply>{{Head(302, 3) + "bye"}}; },
                "", "", EHttpGetResult::EndedAtHead, 302, 3, 0, 0, false, false, 1},
        // Only the first line is a status line: this is a 200, whose body is not the rest of anything. libcurl
        // reads the look-alike as a field; wine's WinHTTP ends the head there, so its Content-Length is never
        // seen and no body is read. Either way nothing reads as the 206 the request asked for.
        GetCase{"StatusLineInsideTheHead",
                []
                {
                    return std::vector<FaultReply>{{"HTTP/1.1 200 OK\r\nHTTP/1.1 206 Partial: Content\r\n"
                                                    "Content-Length: 40000\r\nConnection: close\r\n\r\n" +
                                                    kResource}};
                },
#ifdef _WIN32
                kRange, kIfRange, EHttpGetResult::Failed, 200, std::nullopt, 0, 0, false, false, 1},
#else
                kRange, kIfRange, EHttpGetResult::Complete, 200, kSize, 0, kSize, false, false, 1},
#endif
        GetCase{"ClosedWithoutAnAnswer", [] { return std::vector<FaultReply>{{""}}; }, "", "", EHttpGetResult::Failed,
                0, std::nullopt, 0, 0, false, true, 1},
        GetCase{
            "StallInTheBody",
            []
            { return std::vector<FaultReply>{{Head(200, kSize) + kResource, Head(200, kSize).size() + 10000, 20000}}; },
            "", "", EHttpGetResult::Failed, 200, kSize, 0, 10000, true, false, 1},
        GetCase{"StallBeforeTheHead", [] { return std::vector<FaultReply>{{Head(200, kSize) + kResource, 0, 20000}}; },
                "", "", EHttpGetResult::Failed, 0, std::nullopt, 0, 0, true, false, 1}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.pszName); });

TEST_F(HttpGetTest, RequestNamesTheApplicationAndBypassesCaches)
{
    FaultServer server({{Head(200, 2) + "ok"}});
    CRecordingReceiver receiver;
    CHttpGetRequest request;
    request.strUrl = server.Url("/my maps\\a%41 #1.pack");
    EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Complete);
    server.Finish();
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string r = server.Requests()[0];
    EXPECT_EQ(r.rfind("GET /my%20maps/a%2541%20%231.pack HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_EQ(HeaderOf(r, "User-Agent"), ApplicationName()) << r;
    EXPECT_EQ(HeaderOf(r, "Cache-Control"), "no-cache") << r;
    EXPECT_EQ(HeaderOf(r, "Pragma"), "no-cache") << r;
    EXPECT_EQ(HeaderOf(r, "Range"), "") << r;
    EXPECT_EQ(HeaderOf(r, "If-Range"), "") << r;
    EXPECT_EQ(HeaderOf(r, "Accept-Encoding"), "") << r;
    EXPECT_EQ(HeaderOf(r, "Cookie"), "") << r;
}

TEST_F(HttpGetTest, HeadFieldsAreHandedAsSent)
{
    FaultServer server({{Head(206, kSize - 1000,
                              "Content-Range: bytes 1000-39999/40000\r\nETag: \"e1\"\r\n"
                              "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n") +
                         kResource.substr(1000)},
                        {Head(503, 0, "Retry-After: 7\r\n")},
                        {Head(429, 0, "Retry-After: Mon, 01 Jan 2024 00:00:00 GMT\r\n")},
                        {Head(503, 0, "Retry-After: soon\r\n")}});
    CRecordingReceiver receiver;
    CHttpGetRequest request;
    request.strUrl = server.Url("/a.pack");
    EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Complete);
    ASSERT_TRUE(receiver.m_head.contentRange.has_value());
    EXPECT_EQ(receiver.m_head.contentRange->nFirst, 1000u);
    EXPECT_EQ(receiver.m_head.contentRange->nLast, 39999u);
    EXPECT_EQ(receiver.m_head.contentRange->nTotal, 40000u);
    EXPECT_EQ(receiver.m_head.strETag, "\"e1\"");
    EXPECT_EQ(receiver.m_head.strLastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_FALSE(receiver.m_head.nRetryAfterSeconds.has_value());
    // Seconds as they stand; a date already past means now.
    const std::optional<uint64_t> expected[] = {7u, 0u, std::nullopt};
    for (const std::optional<uint64_t>& nRetryAfter : expected)
    {
        CRecordingReceiver busy;
        EXPECT_EQ(HttpGet(request, busy), EHttpGetResult::EndedAtHead);
        EXPECT_EQ(busy.m_head.nRetryAfterSeconds, nRetryAfter);
    }
    server.Finish();
}

// A server that sends its head late, or its body at a crawl, misses the transfer's deadline although it never
// stalls: the transfer ends as too slow, and the client hangs up on it.
TEST_F(HttpGetTest, ACrawlingServerMissesTheDeadline)
{
    SetTransferTimeoutsForTesting(2000, 10000);
    SetTransferDeadlinesForTesting(1500, 1500, 1024);
    const std::string strHead = Head(200, 200);
    for (const std::size_t nTrickleAt : {std::size_t{0}, strHead.size()})
    {
        SCOPED_TRACE(nTrickleAt == 0 ? "head" : "body");
        FaultReply reply{strHead + std::string(200, 'b')};
        reply.nTrickleAt = nTrickleAt;
        reply.nTrickleMs = 100;
        FaultServer server({reply});
        CRecordingReceiver receiver;
        CHttpGetFault fault;
        CHttpGetRequest request;
        request.strUrl = server.Url("/a.pack");
        request.pFault = &fault;
        EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
        EXPECT_TRUE(fault.bTooSlow);
        EXPECT_LT(receiver.m_strBody.size(), 200u);
        server.Finish();
        EXPECT_TRUE(server.ClientLeftDuringPause(0));
    }
}

// Whether this runs under wine, whose WinHTTP keeps the socket of a closed request until the receive it is
// waiting in ends (the server sends, or WinHTTP's own timeout passes): the transfer has ended at once all the
// same, but the server sees the client hang up only then. Windows cancels that receive when the request closes.
bool UnderWine()
{
#ifdef _WIN32
    const HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    return hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// A stop requested from another thread while the transfer waits for the server ends it at once: the server's
// pause is never waited out, or the rest that follows it would complete the transfer. The stall bound is long
// here, so only the stop can end the wait.
TEST_F(HttpGetTest, StopEndsAWaitingTransfer)
{
    SetTransferTimeoutsForTesting(0, 0);
    const std::string strHead = Head(200, kSize);
    for (const std::size_t nPauseAt : {std::size_t{0}, strHead.size() + 10000})
    {
        SCOPED_TRACE(nPauseAt == 0 ? "before the head" : "in the body");
        FaultServer server({{strHead + kResource, nPauseAt, 5000}});
        std::stop_source stop;
        CRecordingReceiver receiver;
        CHttpGetFault fault;
        CHttpGetRequest request;
        request.strUrl = server.Url("/a.pack");
        request.stop = stop.get_token();
        request.pFault = &fault;
        Clock::time_point stoppedAt{};
        std::thread stopper(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stoppedAt = Clock::now();
                stop.request_stop();
            });
        EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
        const Clock::time_point endedAt = Clock::now();
        stopper.join();
        EXPECT_FALSE(fault.bTooSlow);
        EXPECT_FALSE(fault.bConnectionLost);
        EXPECT_TRUE(receiver.m_strBody == kResource.substr(0, receiver.m_strBody.size()));
        EXPECT_LE(receiver.m_strBody.size(), 10000u);
        server.Finish();
        EXPECT_TRUE(server.ClientLeftDuringPause(0) || UnderWine());
        RecordProperty(
            nPauseAt == 0 ? "stop_before_head_ms" : "stop_in_body_ms",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - stoppedAt).count()));
    }
}

TEST_F(HttpGetTest, StopRequestedBeforehandSendsNothing)
{
    FaultServer server({{Head(200, kSize) + kResource}});
    std::stop_source stop;
    stop.request_stop();
    CRecordingReceiver receiver;
    CHttpGetRequest request;
    request.strUrl = server.Url("/a.pack");
    request.stop = stop.get_token();
    EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
    EXPECT_EQ(receiver.m_nHeads, 0);
    server.Finish();
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpGetTest, UnreachableServerIsAConnectionLost)
{
    const std::string strUrl = FaultServer({}).Url("/a.pack"); // its port is closed again
    CRecordingReceiver receiver;
    CHttpGetFault fault;
    CHttpGetRequest request;
    request.strUrl = strUrl;
    request.pFault = &fault;
    EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
    EXPECT_EQ(receiver.m_nHeads, 0);
    EXPECT_TRUE(fault.bConnectionLost);
}

// A server that never takes the connection (its listen queue is full, as behind a firewall that drops packets)
// is given up after the request's cap on the connect timeout. The transfer's own timeouts are longer than the
// test's time limit here, so without the cap the test would not end in time.
TEST_F(HttpGetTest, ConnectTimeoutCapEndsTheWaitForAConnection)
{
    SetTransferTimeoutsForTesting(600000, 600000);
    SetTransferDeadlinesForTesting(600000, 600000, 1);
    CLoopbackListener listener(0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i)
    {
        queued.push_back(BeginConnect(listener.Port()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CRecordingReceiver receiver;
    CHttpGetFault fault;
    CHttpGetRequest request;
    request.strUrl = listener.Url("/mirror.dat");
    request.nConnectTimeoutCapMs = 500;
    request.pFault = &fault;
    EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
    EXPECT_EQ(receiver.m_nHeads, 0);
    EXPECT_FALSE(fault.bTooSlow);
    EXPECT_FALSE(fault.bConnectionLost);
    for (const int fd : queued)
    {
        CloseSocket(fd);
    }
}

// Transfers one after the other go over one kept-alive connection; one that ends before its response does
// (declined at the head, stopped) leaves nothing on a connection that the next could read as its own.
TEST_F(HttpGetTest, ConnectionsAreKeptForTheNextTransfer)
{
    struct Case
    {
        const char* pszName;
        bool bSecondReadsBody; // false: the second transfer declines its body at the head
        std::size_t nConnections;
    };
    const std::string strSecond = Resource(30000);
    for (const Case& c : {Case{"AllRead", true, 1}, Case{"SecondDeclined", false, 2}})
    {
        SCOPED_TRACE(c.pszName);
        FaultReply first{KeepAliveHead(kSize) + kResource};
        first.bKeepOpen = true;
        FaultReply second{KeepAliveHead(strSecond.size()) + strSecond};
        second.bKeepOpen = true;
        FaultServer server({first, second, {Head(200, 3) + "end"}});
        CHttpGetRequest request;
        request.strUrl = server.Url("/a.pack");
        CRecordingReceiver one;
        EXPECT_EQ(HttpGet(request, one), EHttpGetResult::Complete);
        EXPECT_TRUE(one.m_strBody == kResource);
        CRecordingReceiver two(c.bSecondReadsBody);
        EXPECT_EQ(HttpGet(request, two), c.bSecondReadsBody ? EHttpGetResult::Complete : EHttpGetResult::EndedAtHead);
        EXPECT_TRUE(two.m_strBody == (c.bSecondReadsBody ? strSecond : std::string()));
        CRecordingReceiver three;
        EXPECT_EQ(HttpGet(request, three), EHttpGetResult::Complete);
        EXPECT_EQ(three.m_strBody, "end");
        server.Finish();
        EXPECT_EQ(server.Requests().size(), 3u);
        EXPECT_EQ(server.Connections(), c.nConnections);
    }
}

// Transfers on several threads at once share the process's connections safely: each gets its own bytes, and
// each server (one per thread here) sees all of its thread's requests on one connection.
TEST_F(HttpGetTest, ThreadsAtOnceKeepTheirConnections)
{
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kPerThread = 5;
    auto bodyOf = [](std::size_t t, std::size_t k)
    { return Resource(1000 + t * 7001 + k * 30011, static_cast<uint32_t>(t * 100 + k)); };
    std::vector<std::unique_ptr<FaultServer>> servers;
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        std::vector<FaultReply> replies;
        for (std::size_t k = 0; k < kPerThread; ++k)
        {
            const std::string strBody = bodyOf(t, k);
            // The last one closes its connection, so the server need not wait for the client to.
            FaultReply reply{(k + 1 < kPerThread ? KeepAliveHead(strBody.size()) : Head(200, strBody.size())) +
                             strBody};
            reply.bKeepOpen = k + 1 < kPerThread;
            replies.push_back(reply);
        }
        servers.push_back(std::make_unique<FaultServer>(replies));
    }
    std::vector<std::vector<std::string>> received(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (std::size_t k = 0; k < kPerThread; ++k)
                {
                    CRecordingReceiver receiver;
                    CHttpGetRequest request;
                    request.strUrl = servers[t]->Url("/f" + std::to_string(k) + ".pack");
                    request.nBufferSize = 4096;
                    received[t].push_back(HttpGet(request, receiver) == EHttpGetResult::Complete ? receiver.m_strBody
                                                                                                 : "failed");
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        SCOPED_TRACE(t);
        servers[t]->Finish();
        ASSERT_EQ(received[t].size(), kPerThread);
        for (std::size_t k = 0; k < kPerThread; ++k)
        {
            EXPECT_TRUE(received[t][k] == bodyOf(t, k)) << k << ": " << received[t][k].size() << " bytes";
        }
        EXPECT_EQ(servers[t]->Requests().size(), kPerThread);
        EXPECT_EQ(servers[t]->Connections(), 1u);
    }
}

// The proxy the environment names is used as the Linux build's libcurl uses it, and no_proxy is honoured.
TEST_F(HttpGetTest, EnvironmentProxyIsHonoured)
{
    FaultServer proxy({{Head(200, 7) + "proxied"}});
    FaultServer direct({{Head(200, 6) + "direct"}});
    const std::string strProxy = "http://" + proxy.Host();
    CScopedEnv httpProxy("http_proxy", strProxy.c_str());
    CScopedEnv noProxy("no_proxy", nullptr);
    CScopedEnv noProxyUpper("NO_PROXY", nullptr);
    // Nothing listens at the address itself; only the proxy can answer. (Another loopback address than the
    // proxy's: wine's WinHTTP takes a proxy on the server's own host for no proxy.)
    const std::string strUrl = "http://127.0.0.2:" + std::to_string(FaultServer({}).Port()) + "/patch.dat";
    CRecordingReceiver receiver;
    CHttpGetRequest request;
    request.strUrl = strUrl;
    EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Complete);
    EXPECT_EQ(receiver.m_strBody, "proxied");
    proxy.Finish();
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET " + strUrl + " HTTP/1.1\r\n", 0), 0u) << proxy.Requests()[0];

    CScopedEnv bypass("no_proxy", "localhost,127.0.0.1");
    CRecordingReceiver bypassed;
    request.strUrl = direct.Url("/patch.dat");
    EXPECT_EQ(HttpGet(request, bypassed), EHttpGetResult::Complete);
    EXPECT_EQ(bypassed.m_strBody, "direct");
    direct.Finish();
}

// A failure is named for what it was, on every build: a redirect loop, a proxy that nobody answers at (not the
// mirror, which was never reached), a body in an encoding the request did not ask for, which is never read.
TEST_F(HttpGetTest, FailuresAreNamedForWhatTheyWere)
{
    {
        SCOPED_TRACE("redirect loop");
        FaultServer server(std::vector<FaultReply>(6, {Head(302, 0, "Location: /patch.dat\r\n")}));
        CRecordingReceiver receiver;
        CHttpGetFault fault;
        CHttpGetRequest request;
        request.strUrl = server.Url("/patch.dat");
        request.pFault = &fault;
        EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
        EXPECT_EQ(fault.eFault, ETransferFault::RedirectLoop);
        server.Finish();
        EXPECT_EQ(server.Requests().size(), 6u);
    }
    {
        SCOPED_TRACE("dead proxy");
        const std::string strProxy = "127.0.0.1:" + std::to_string(FaultServer({}).Port());
        CScopedEnv httpProxy("http_proxy", ("http://" + strProxy).c_str());
        CScopedEnv noProxy("no_proxy", nullptr);
        CScopedEnv noProxyUpper("NO_PROXY", nullptr);
        CRecordingReceiver receiver;
        CHttpGetFault fault;
        CHttpGetRequest request;
        request.strUrl = "http://127.0.0.2:" + std::to_string(FaultServer({}).Port()) + "/patch.dat";
        request.pFault = &fault;
        EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
        EXPECT_EQ(fault.eFault, ETransferFault::ProxyUnreachable);
        EXPECT_EQ(fault.strFaultWhat, strProxy);
        EXPECT_EQ(receiver.m_nHeads, 0);
    }
    {
        SCOPED_TRACE("an encoding nobody asked for, and a query after the path");
        FaultServer server({{Head(200, kSize, "Content-Encoding: gzip\r\n") + kResource}});
        CRecordingReceiver receiver;
        CHttpGetRequest request;
        request.strUrl = server.Url("/a b.pack");
        request.strQuery = "fresh=1";
        EXPECT_EQ(HttpGet(request, receiver), EHttpGetResult::Failed);
        EXPECT_EQ(receiver.m_head.strContentEncoding, "gzip");
        EXPECT_EQ(receiver.m_strBody, "");
        server.Finish();
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].rfind("GET /a%20b.pack?fresh=1 HTTP/1.1\r\n", 0), 0u) << server.Requests()[0];
        EXPECT_EQ(HeaderOf(server.Requests()[0], "Accept-Encoding"), "");
    }
}

} // namespace
