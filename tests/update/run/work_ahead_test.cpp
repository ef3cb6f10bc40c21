#include "update/run/work_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Work that a test lets go item by item: each item's work blocks until the test releases it (or its stop request
// comes), and records which items were begun, at most how many at once, and which saw a stop request.
class CGatedWork
{
public:
    std::optional<std::string> Do(std::size_t nIndex, CWorkReporter& reporter, std::stop_token stop)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_begun.push_back(nIndex);
            ++m_nRunning;
            m_nMostRunning = std::max(m_nMostRunning, m_nRunning);
            m_changed.notify_all();
        }
        reporter.Report(100, 10);
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool bReleased = m_changed.wait(lock, stop, [&] { return m_released.count(nIndex) != 0; });
        --m_nRunning;
        m_changed.notify_all();
        if (!bReleased)
        {
            m_stopped.insert(nIndex);
            return "stopped " + std::to_string(nIndex);
        }
        if (m_failing.count(nIndex) != 0)
        {
            throw std::runtime_error("work failed");
        }
        if (m_declined.count(nIndex) != 0)
        {
            return std::nullopt;
        }
        lock.unlock();
        reporter.Report(100, 100);
        return "done " + std::to_string(nIndex);
    }

    void Release(std::size_t nIndex)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released.insert(nIndex);
        m_changed.notify_all();
    }
    void ReleaseAll(std::size_t nCount)
    {
        for (std::size_t i = 0; i < nCount; ++i)
        {
            Release(i);
        }
    }
    // Waits until nCount items were begun in all; false after 10 s.
    bool WaitBegun(std::size_t nCount)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_begun.size() >= nCount; });
    }
    // Waits until no item is being worked on; false after 10 s.
    bool WaitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_nRunning == 0; });
    }
    std::vector<std::size_t> Begun()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_begun;
    }
    std::set<std::size_t> Stopped()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }
    std::size_t MostRunning()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_nMostRunning;
    }

    std::set<std::size_t> m_failing;  // set before the engine starts
    std::set<std::size_t> m_declined; // set before the engine starts

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<std::size_t> m_begun;
    std::set<std::size_t> m_released;
    std::set<std::size_t> m_stopped;
    std::size_t m_nRunning = 0;
    std::size_t m_nMostRunning = 0;
};

using CEngine = CWorkAhead<std::string>;

CEngine::WorkFn WorkOf(CGatedWork& work)
{
    return [&work](std::size_t nIndex, CWorkReporter& reporter, std::stop_token stop)
    { return work.Do(nIndex, reporter, std::move(stop)); };
}

} // namespace

// Helpers do the items in list order and the taker gets each one's own result, whatever order they end in.
TEST(WorkAheadTest, ClaimsHandOverEachItemsResultInListOrder)
{
    CGatedWork work;
    const std::stop_source run;
    CEngine engine(6, 3, 6, WorkOf(work), run.get_token());
    engine.OfferAll();
    // The three helpers begin the first three items; which of them records its start first is theirs to race.
    ASSERT_TRUE(work.WaitBegun(3));
    const std::vector<std::size_t> first = work.Begun();
    EXPECT_EQ(std::set<std::size_t>(first.begin(), first.end()), (std::set<std::size_t>{0, 1, 2}));
    // Items end out of order; each ending frees one helper, which takes the next item of the list.
    std::size_t nBegun = 3;
    for (std::size_t i : {2u, 1u, 0u})
    {
        work.Release(i);
        ASSERT_TRUE(work.WaitBegun(++nBegun));
        EXPECT_EQ(work.Begun().back(), nBegun - 1);
    }
    for (std::size_t i : {5u, 4u, 3u})
    {
        work.Release(i);
    }
    for (std::size_t i = 0; i < 6; ++i)
    {
        CEngine::CClaim claim = engine.Claim(i);
        EXPECT_EQ(claim.eSource, EWorkSource::Helper) << i;
        ASSERT_TRUE(claim.result.has_value()) << i;
        EXPECT_EQ(*claim.result, "done " + std::to_string(i));
    }
    EXPECT_EQ(work.Begun().size(), 6u);
}

// No more items are begun than the window holds until the taker claims some: the work ahead stays bounded.
TEST(WorkAheadTest, TheWindowBoundsTheWorkBegunAhead)
{
    CGatedWork work;
    const std::stop_source run;
    CEngine engine(10, 4, 2, WorkOf(work), run.get_token());
    engine.OfferAll();
    ASSERT_TRUE(work.WaitBegun(2));
    work.ReleaseAll(10);
    ASSERT_TRUE(work.WaitIdle());
    std::this_thread::sleep_for(100ms); // a helper that would begin a third item has had its chance
    EXPECT_EQ(work.Begun().size(), 2u);

    EXPECT_EQ(engine.Claim(0).eSource, EWorkSource::Helper);
    ASSERT_TRUE(work.WaitBegun(3));
    // A claim may come before a helper began the item: then it is the taker's.
    for (std::size_t i = 1; i < 10; ++i)
    {
        const CEngine::CClaim claim = engine.Claim(i);
        if (claim.eSource == EWorkSource::Helper)
        {
            EXPECT_EQ(claim.result.value_or(""), "done " + std::to_string(i));
        }
        else
        {
            EXPECT_EQ(claim.eSource, EWorkSource::Yours) << i;
        }
    }
    EXPECT_LE(work.MostRunning(), 2u);
}

// An item nobody began, never offered, or declined by its work, is the taker's to do.
TEST(WorkAheadTest, WhatNoHelperDidIsTheTakersOwn)
{
    struct Case
    {
        const char* pszName;
        std::size_t nHelpers;
        bool bOffer;
        bool bDecline;
    };
    const Case cases[] = {
        {"NoHelpers", 0, true, false},
        {"NotOffered", 2, false, false},
        {"Declined", 2, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CGatedWork work;
        if (c.bDecline)
        {
            work.m_declined = {0};
        }
        work.ReleaseAll(1);
        const std::stop_source run;
        CEngine engine(1, c.nHelpers, 4, WorkOf(work), run.get_token());
        if (c.bOffer)
        {
            engine.Offer(0);
        }
        if (c.bDecline)
        {
            ASSERT_TRUE(work.WaitBegun(1));
        }
        const CEngine::CClaim claim = engine.Claim(0);
        EXPECT_EQ(claim.eSource, EWorkSource::Yours);
        EXPECT_FALSE(claim.result.has_value());
    }
}

// Work that throws is declined: the taker does it again itself, and the helper goes on with the next item.
TEST(WorkAheadTest, AFailingItemIsTheTakersAndTheNextGoesOn)
{
    CGatedWork work;
    work.m_failing = {0};
    work.ReleaseAll(2);
    const std::stop_source run;
    CEngine engine(2, 1, 2, WorkOf(work), run.get_token());
    engine.OfferAll();
    ASSERT_TRUE(work.WaitBegun(2));
    EXPECT_EQ(engine.Claim(0).eSource, EWorkSource::Yours);
    const CEngine::CClaim second = engine.Claim(1);
    EXPECT_EQ(second.eSource, EWorkSource::Helper);
    EXPECT_EQ(second.result.value_or(""), "done 1");
}

// Cancelling an item in flight ends its work at once; the claim says so and hands over what the work left.
// A claim's look may cancel the item it waits for.
TEST(WorkAheadTest, CancelEndsTheItemsWorkAndTheClaimSaysSo)
{
    CGatedWork work;
    const std::stop_source run;
    CEngine engine(2, 2, 4, WorkOf(work), run.get_token());
    engine.OfferAll();
    ASSERT_TRUE(work.WaitBegun(2));
    work.Release(1);

    std::vector<CWorkProgress> shown;
    int nLooks = 0;
    CEngine::CWatch watch;
    watch.onProgress = [&](const CWorkProgress& progress) { shown.push_back(progress); };
    watch.lookEvery = 20ms;
    watch.onLook = [&]
    {
        if (++nLooks == 3)
        {
            engine.Cancel(0);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const CEngine::CClaim claim = engine.Claim(0, watch);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(claim.eSource, EWorkSource::Cancelled);
    EXPECT_EQ(claim.result.value_or(""), "stopped 0");
    EXPECT_EQ(nLooks, 3);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().nTotal, 100u);
    EXPECT_EQ(shown.front().nDone, 10u);
    EXPECT_EQ(work.Stopped(), std::set<std::size_t>{0});

    // The other item was not touched.
    EXPECT_EQ(engine.Claim(1).result.value_or(""), "done 1");
}

// The run's stop request ends the work in flight and the claim waiting for it, and the engine's end joins its
// helpers with the work they were at stopped.
TEST(WorkAheadTest, AStopEndsTheWorkAndTheWaitAndTheEndJoins)
{
    CGatedWork work;
    std::stop_source run;
    {
        CEngine engine(4, 2, 4, WorkOf(work), run.get_token());
        engine.OfferAll();
        ASSERT_TRUE(work.WaitBegun(2));
        std::thread stopper(
            [&run]
            {
                std::this_thread::sleep_for(50ms);
                run.request_stop();
            });
        const CEngine::CClaim claim = engine.Claim(0);
        stopper.join();
        EXPECT_EQ(claim.eSource, EWorkSource::Stopped);
    }
    EXPECT_TRUE(work.WaitIdle());
    EXPECT_EQ(work.Stopped(), (std::set<std::size_t>{0, 1}));
    EXPECT_EQ(work.Begun().size(), 2u);
}

// Passing items the taker never claimed drops them: work in flight is stopped and no helper begins the rest.
TEST(WorkAheadTest, PassingDropsWhatWasNotClaimed)
{
    CGatedWork work;
    const std::stop_source run;
    CEngine engine(5, 1, 5, WorkOf(work), run.get_token());
    engine.OfferAll();
    ASSERT_TRUE(work.WaitBegun(1));
    engine.Pass(3);
    ASSERT_TRUE(work.WaitBegun(2));
    EXPECT_EQ(work.Stopped(), std::set<std::size_t>{0});
    EXPECT_EQ(work.Begun(), (std::vector<std::size_t>{0, 3}));
    work.ReleaseAll(5);
    EXPECT_EQ(engine.Claim(3).result.value_or(""), "done 3");
}

// The offering thread waits for room while the window's count of offered items waits to be claimed.
TEST(WorkAheadTest, WaitForRoomHoldsTheOffersToTheWindow)
{
    CGatedWork work;
    work.ReleaseAll(4);
    const std::stop_source run;
    CEngine engine(4, 1, 2, WorkOf(work), run.get_token());
    std::stop_source offerer;
    engine.Offer(0);
    engine.Offer(1);
    std::atomic<bool> bRoom{false};
    std::thread waiter([&] { bRoom.store(engine.WaitForRoom(offerer.get_token())); });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(bRoom.load());
    EXPECT_EQ(engine.Claim(0).eSource, EWorkSource::Helper);
    waiter.join();
    EXPECT_TRUE(bRoom.load());

    // And a stop request of its own ends the wait.
    engine.Offer(2);
    std::thread stopped([&] { bRoom.store(engine.WaitForRoom(offerer.get_token())); });
    std::this_thread::sleep_for(50ms);
    offerer.request_stop();
    stopped.join();
    EXPECT_FALSE(bRoom.load());
}
