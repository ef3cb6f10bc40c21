#include "update/net/curl/curl_share.h"

#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "update/net/http_timeouts.h"
#include "update/net/http_transfer.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// One line of the connection log: "<connection> <request number on it> <request line> <status>".
struct CLoggedRequest
{
    std::string strConnection;
    long nOnConnection = 0;
    std::string strRest;
};

std::vector<CLoggedRequest> ParseConnectionLog(const std::string& strLog)
{
    std::vector<CLoggedRequest> requests;
    std::istringstream lines(strLog);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        std::istringstream fields(strLine);
        CLoggedRequest request;
        fields >> request.strConnection >> request.nOnConnection;
        std::getline(fields, request.strRest);
        requests.push_back(request);
    }
    return requests;
}

std::set<std::string> Connections(const std::vector<CLoggedRequest>& requests)
{
    std::set<std::string> connections;
    for (const CLoggedRequest& request : requests)
    {
        connections.insert(request.strConnection);
    }
    return connections;
}

// Calls a function with every position a transfer reports.
class CPositionHook : public CTransferProgress
{
public:
    explicit CPositionHook(std::function<void(uint64_t)> onPos) : m_onPos(std::move(onPos)) {}
    void OnTransferStart(uint64_t, uint64_t nHeld) override { OnTransferPos(nHeld); }
    void OnTransferPos(uint64_t nHeld) override { m_onPos(nHeld); }

private:
    std::function<void(uint64_t)> m_onPos;
};

class ConnectionReuseTest : public ::testing::Test
{
protected:
    void SetUp() override { m_server.emplace(m_root.Path()); }
    std::string Url(const std::string& strPath) const { return m_server->Url(strPath); }

    // The connection log once it holds nCount requests.
    std::vector<CLoggedRequest> Logged(std::size_t nCount) const
    {
        return ParseConnectionLog(m_server->WaitForConnectionLogLines(nCount));
    }

    TempDir m_root;
    TempDir m_work;
    std::optional<NginxServer> m_server;
};

TEST_F(ConnectionReuseTest, SequentialTransfersShareOneConnection)
{
    constexpr std::size_t kCount = 20;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < kCount; ++i)
    {
        bodies.push_back(RandomBytes(1 + i * 20011, static_cast<unsigned>(i)));
        WriteFile(m_root / ("f" + std::to_string(i) + ".pack"), bodies.back());
    }
    for (std::size_t i = 0; i < kCount; ++i)
    {
        SCOPED_TRACE(i);
        const std::string strPath = "/f" + std::to_string(i) + ".pack";
        if (i % 2 == 0)
        {
            const fs::path local = m_work / ("f" + std::to_string(i) + ".pack");
            ASSERT_TRUE(DownloadToFile(Url(strPath), local.string()).bComplete);
            EXPECT_TRUE(ReadFile(local) == bodies[i]);
        }
        else
        {
            const std::optional<std::string> body = DownloadBody(Url(strPath)).body;
            ASSERT_TRUE(body.has_value());
            EXPECT_TRUE(*body == bodies[i]);
        }
    }
    const std::vector<CLoggedRequest> requests = Logged(kCount);
    ASSERT_EQ(requests.size(), kCount);
    EXPECT_EQ(Connections(requests).size(), 1u) << m_server->ConnectionLog();
    std::vector<long> numbers;
    for (const CLoggedRequest& request : requests)
    {
        numbers.push_back(request.nOnConnection);
    }
    std::vector<long> expected(kCount);
    std::iota(expected.begin(), expected.end(), 1L);
    EXPECT_EQ(numbers, expected) << "the n-th request is the n-th on its connection";
}

// A transfer that ends before its response does leaves nothing behind that the next one on the same thread
// could read as its own: the next ones get their bytes, and again share a connection.
TEST_F(ConnectionReuseTest, TransferEndedEarlyDoesNotSpoilTheNext)
{
    struct Case
    {
        const char* pszName;
        std::function<void()> endEarly; // one transfer that ends before its response is read
        std::size_t nRequests;          // how many requests it makes
    };
    const std::string strBig = RandomBytes(8 << 20, 1);
    const std::string strNext = RandomBytes(300001, 2);
    WriteFile(m_root / "big.pack", strBig);
    WriteFile(m_root / "next.pack", strNext);
    const fs::path local = m_work / "big.pack";
    auto stopAtFirstBytes = [&](bool bText)
    {
        std::stop_source stop;
        CPositionHook hook(
            [&](uint64_t nPos)
            {
                if (nPos > 0)
                {
                    stop.request_stop();
                }
            });
        if (bText)
        {
            EXPECT_FALSE(DownloadBody(Url("/big.pack"), {&hook, stop.get_token()}).body.has_value());
        }
        else
        {
            EXPECT_FALSE(DownloadToFile(Url("/big.pack"), local.string(), {&hook, stop.get_token()}).bComplete);
            EXPECT_LT(fs::file_size(local), strBig.size());
        }
    };
    const Case cases[] = {
        {"StoppedMidFile", [&] { stopAtFirstBytes(false); }, 1},
        {"StoppedMidBody", [&] { stopAtFirstBytes(true); }, 1},
        {"NotFound", [&] { EXPECT_FALSE(DownloadBody(Url("/missing.pack")).body.has_value()); }, 1},
        // The local file is whole: its body is declined at the head.
        {"DeclinedAtTheHead",
         [&]
         {
             WriteFile(local, strBig);
             EXPECT_TRUE(DownloadToFile(Url("/big.pack"), local.string()).bComplete);
         },
         1},
        // A range past the end is refused, then the plain request is declined at its head.
        {"RangeRefused",
         [&]
         {
             WriteFile(local, strBig + "tail");
             WriteFile(ResumeValidatorPath(local.string()), NginxETag(m_root / "big.pack"));
             EXPECT_TRUE(DownloadToFile(Url("/big.pack"), local.string()).bComplete);
         },
         2},
    };
    std::size_t nLogged = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        DiscardDownload(local.string());
        c.endEarly();
        const std::optional<std::string> body = DownloadBody(Url("/next.pack")).body;
        ASSERT_TRUE(body.has_value());
        EXPECT_TRUE(*body == strNext);
        const fs::path next = m_work / "next.pack";
        fs::remove(next);
        ASSERT_TRUE(DownloadToFile(Url("/next.pack"), next.string()).bComplete);
        EXPECT_TRUE(ReadFile(next) == strNext);

        // nginx logs a request the client gave up on when it notices, which may be after the next ones.
        const std::size_t nBefore = nLogged;
        nLogged += c.nRequests + 2;
        const std::vector<CLoggedRequest> requests = Logged(nLogged);
        ASSERT_EQ(requests.size(), nLogged);
        std::vector<CLoggedRequest> nexts;
        for (std::size_t i = nBefore; i < nLogged; ++i)
        {
            if (requests[i].strRest.find(" /next.pack ") != std::string::npos)
            {
                nexts.push_back(requests[i]);
            }
        }
        ASSERT_EQ(nexts.size(), 2u) << m_server->ConnectionLog();
        EXPECT_EQ(nexts[0].strRest, " GET /next.pack HTTP/1.1 200");
        EXPECT_EQ(nexts[1].strRest, " GET /next.pack HTTP/1.1 200");
        EXPECT_EQ(nexts[1].strConnection, nexts[0].strConnection) << m_server->ConnectionLog();
    }
}

TEST_F(ConnectionReuseTest, ThreadsAtOnceGetTheirOwnBytesOverFewConnections)
{
    constexpr std::size_t kThreads = 4;
    constexpr std::size_t kPerThread = 10;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < kThreads * kPerThread; ++i)
    {
        bodies.push_back(RandomBytes(1000 + i * 37003, static_cast<unsigned>(100 + i)));
        WriteFile(m_root / ("f" + std::to_string(i) + ".pack"), bodies.back());
    }
    // What each thread received, compared on the test's thread.
    std::vector<std::string> received(bodies.size());
    std::vector<int> results(bodies.size(), -2);
    std::atomic<std::size_t> nReady{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // All threads start their transfers together.
                nReady.fetch_add(1);
                while (nReady.load() < kThreads)
                {
                    std::this_thread::yield();
                }
                for (std::size_t k = 0; k < kPerThread; ++k)
                {
                    const std::size_t i = t * kPerThread + k;
                    const std::string strPath = "/f" + std::to_string(i) + ".pack";
                    if (k % 2 == 0)
                    {
                        const fs::path local = m_work / ("f" + std::to_string(i) + ".pack");
                        results[i] = DownloadToFile(Url(strPath), local.string()).bComplete ? 0 : -1;
                        received[i] = ReadFile(local);
                    }
                    else
                    {
                        const std::optional<std::string> body = DownloadBody(Url(strPath)).body;
                        results[i] = body ? 0 : -1;
                        received[i] = body.value_or(std::string());
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (std::size_t i = 0; i < bodies.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], 0);
        EXPECT_TRUE(received[i] == bodies[i]) << received[i].size() << " bytes of " << bodies[i].size();
    }
    const std::vector<CLoggedRequest> requests = Logged(bodies.size());
    ASSERT_EQ(requests.size(), bodies.size());
    // At most as many handles are lent at once as there are threads, and a handle keeps its connection.
    EXPECT_LE(Connections(requests).size(), kThreads) << m_server->ConnectionLog();
}

// Against a server that would go on with the response after the client has given up on it: a connection libcurl
// kept would hand its rest to the next request. The server answers every connection once.
class EarlyEndFaultTest : public ::testing::Test
{
protected:
    void SetUp() override { SetTransferTimeoutsForTesting(2000, 1000); }
    void TearDown() override { SetTransferTimeoutsForTesting(kDefaultConnectTimeoutMs, kDefaultStallTimeoutMs); }
};

TEST_F(EarlyEndFaultTest, NextRequestGetsItsOwnResponse)
{
    const std::string strFirst = RandomBytes(40000, 21);
    const std::string strSecond = RandomBytes(30000, 22);
    // Heads that keep the connection open.
    auto head = [](int nStatus, std::size_t nLength)
    { return "HTTP/1.1 " + std::to_string(nStatus) + " X\r\nContent-Length: " + std::to_string(nLength) + "\r\n\r\n"; };
    struct Case
    {
        const char* pszName;
        FaultReply first;
        bool bStopAtFirstBytes;
    };
    const std::string strHead = head(200, strFirst.size());
    const Case cases[] = {
        {"Stall", {strHead + strFirst, strHead.size() + 10000, 20000}, false},
        {"Stopped", {strHead + strFirst, strHead.size() + 10000, 20000}, true},
        {"DeclinedAtTheHead", {head(404, strFirst.size()) + strFirst, head(404, strFirst.size()).size(), 20000}, false},
        {"ShortBody", {strHead + strFirst.substr(0, 15000)}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // The second answer closes its connection, so the server need not wait for the client to.
        FaultServer server({c.first, {ResponseHead(200, strSecond.size()) + strSecond}});
        std::stop_source stop;
        CPositionHook hook(
            [&](uint64_t nPos)
            {
                if (c.bStopAtFirstBytes && nPos > 0)
                {
                    stop.request_stop();
                }
            });
        EXPECT_FALSE(DownloadBody(server.Url("/first.pack"), {&hook, stop.get_token()}).body.has_value());
        const std::optional<std::string> body = DownloadBody(server.Url("/second.pack")).body;
        ASSERT_TRUE(body.has_value());
        EXPECT_TRUE(*body == strSecond);
        server.Finish();
        // The client hung up on an answer it gave up on, rather than keeping its connection.
        EXPECT_EQ(server.ClientLeftDuringPause(0), c.first.nPauseAt != std::string::npos);
        ASSERT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(server.Requests()[1].rfind("GET /second.pack ", 0), 0u) << server.Requests()[1];
    }
}

} // namespace
