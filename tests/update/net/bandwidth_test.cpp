#include "update/net/bandwidth.h"

#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "update/net/http_transfer.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using Clock = std::chrono::steady_clock;

// Files on a real nginx, and the limit set back to none after each test.
class BandwidthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i)
        {
            WriteFile(m_www / ("file" + std::to_string(i) + ".bin"), RandomBytes(kFileBytes, 40 + i));
        }
        m_pServer = std::make_unique<NginxServer>(m_www);
        ASSERT_TRUE(m_pServer->IsRunning());
    }
    void TearDown() override { SetBandwidthLimit(0); }

    // Fetches file0.bin .. file<nCount - 1>.bin at once, each on its own thread and connection; the seconds
    // from the start until the last has ended.
    double FetchAtOnce(int nCount)
    {
        std::vector<std::thread> threads;
        std::vector<int> results(static_cast<std::size_t>(nCount), -1);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < nCount; ++i)
        {
            threads.emplace_back(
                [this, i, &results]
                {
                    const std::string strName = "file" + std::to_string(i) + ".bin";
                    results[static_cast<std::size_t>(i)] =
                        DownloadToFile(m_pServer->Url("/" + strName), (m_local / strName).string()).bComplete ? 0 : -1;
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (int i = 0; i < nCount; ++i)
        {
            const std::string strName = "file" + std::to_string(i) + ".bin";
            EXPECT_EQ(results[static_cast<std::size_t>(i)], 0) << strName;
            EXPECT_EQ(ReadFile(m_local / strName), ReadFile(m_www / strName)) << strName;
        }
        return dSeconds;
    }

    static constexpr std::size_t kFileBytes = 1 << 20;
    TempDir m_temp;
    fs::path m_www = m_temp / "www";
    fs::path m_local = m_temp / "local";
    std::unique_ptr<NginxServer> m_pServer;
};

// The limit is shared: two connections together get what one would, so at 512 KiB/s two files of 1 MiB take about
// 4 s where one limit per connection would let them end in 2 s. Only a loose lower bound is asserted here (the
// limit acts, and acts on the sum); bench/rate.sh measures how close to the limit a transfer runs.
TEST_F(BandwidthTest, AllConnectionsShareOneLimit)
{
    fs::create_directories(m_local);
    const CTransferCounts before = GetTransferCounts();
    SetBandwidthLimit(512 * 1024);
    const double dSeconds = FetchAtOnce(2);
    EXPECT_GE(dSeconds, 3.0);
    const CTransferCounts after = GetTransferCounts();
    EXPECT_EQ(after.nReceived - before.nReceived, 2 * kFileBytes);
    EXPECT_EQ(after.nAnnounced - before.nAnnounced, 2 * kFileBytes);
}

// A stop request ends a transfer that waits for the limit: it does not sit out the bytes still to come.
TEST_F(BandwidthTest, AStopEndsATransferHeldBackByTheLimit)
{
    fs::create_directories(m_local);
    SetBandwidthLimit(64 * 1024); // 1 MiB would take 16 s
    std::stop_source stop;
    std::thread stopper(
        [&stop]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.request_stop();
        });
    const int nResult = DownloadToFile(m_pServer->Url("/file0.bin"), (m_local / "file0.bin").string(),
                                       CTransferTarget{nullptr, stop.get_token()})
                                .bComplete
                            ? 0
                            : -1;
    stopper.join();
    EXPECT_EQ(nResult, -1);
    EXPECT_LT(fs::file_size(m_local / "file0.bin"), kFileBytes);
}

// Without a limit, nothing holds the transfers back, and they are still counted.
TEST_F(BandwidthTest, NoLimitCountsOnly)
{
    fs::create_directories(m_local);
    SetBandwidthLimit(0);
    const CTransferCounts before = GetTransferCounts();
    FetchAtOnce(2);
    EXPECT_EQ(GetTransferCounts().nReceived - before.nReceived, 2 * kFileBytes);
}

} // namespace
