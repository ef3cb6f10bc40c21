/*
 * Checks the mailbox that carries progress reports from a working thread to a window. Posts gather
 * into one batch until it is taken: events queue up in order, while positions, ranges and counts
 * keep just their latest value. The first post into an empty mailbox calls the wake callback, and
 * taking the batch arms it again. The second test covers pacing, where the time of the last take
 * decides how long the next batch has to wait.
 */
#include "window/view_mailbox.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using Bar = CViewMailbox::Bar;
using EKind = CViewMailbox::CEvent::EKind;
using std::chrono::milliseconds;

// A run of 10,000 reports wakes the window once; the batch holds every event in order and the latest of the rest.
TEST(ViewMailbox, OneWakeUpPerBatchEveryEventInOrderTheLatestOfEachBar)
{
    // Atomic because posts come from the run thread as well as from the test's own thread.
    std::atomic<int> nWakes{0};
    CViewMailbox mailbox([&] { ++nWakes; });
    std::thread run(
        [&]
        {
            mailbox.PostRange(Bar::Total, 5000);
            for (uint64_t i = 1; i <= 5000; ++i)
            {
                mailbox.PostPos(Bar::Total, i);
                // This range moves with every step, so the batch must end up with the last one,
                // 100 + 5000 = 5100.
                mailbox.PostRange(Bar::File, 100 + i);
                mailbox.PostPos(Bar::File, i);
                mailbox.PostCounts({i * 10, i * 20});
                if (i % 1000 == 0)
                {
                    mailbox.PostEvent(EKind::Status, "line " + std::to_string(i));
                }
            }
            mailbox.PostEvent(EKind::PlayState);
            mailbox.PostEvent(EKind::ErrorDetail, "detail");
        });
    // Joining before the first take puts every post into one batch, which makes the single wake
    // and the exact contents below predictable.
    run.join();
    EXPECT_EQ(1, nWakes.load());

    const CViewMailbox::Clock::time_point now = CViewMailbox::Clock::now();
    CViewMailbox::CBatch batch = mailbox.Take(now);
    // Five status lines, at steps 1000 to 5000, plus the two events posted after the loop. A fatal
    // check, since the lines below index up to 6.
    ASSERT_EQ(7u, batch.events.size());
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(EKind::Status, batch.events[i].kind);
        EXPECT_EQ("line " + std::to_string((i + 1) * 1000), batch.events[i].strText);
    }
    EXPECT_EQ(EKind::PlayState, batch.events[5].kind);
    EXPECT_EQ(EKind::ErrorDetail, batch.events[6].kind);
    EXPECT_EQ("detail", batch.events[6].strText);
    // No expected value here is 0, so a missing one, read as 0, fails too.
    EXPECT_EQ(5000u, batch.Of(Bar::Total).nHigh.value_or(0));
    EXPECT_EQ(5000u, batch.Of(Bar::Total).nPos.value_or(0));
    EXPECT_EQ(5100u, batch.Of(Bar::File).nHigh.value_or(0));
    EXPECT_EQ(5000u, batch.Of(Bar::File).nPos.value_or(0));
    ASSERT_TRUE(batch.counts.has_value());
    EXPECT_EQ(50000u, batch.counts->nReceived);
    EXPECT_EQ(100000u, batch.counts->nAnnounced);

    // Taken: empty, and the next report wakes again, once.
    const CViewMailbox::CBatch empty = mailbox.Take(now);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_FALSE(empty.Of(Bar::File).nPos.has_value());
    EXPECT_FALSE(empty.counts.has_value());
    mailbox.PostPos(Bar::File, 7);
    mailbox.PostPos(Bar::File, 8);
    // One wake from the first batch and one for these two posts together.
    EXPECT_EQ(2, nWakes.load());
    EXPECT_EQ(8u, mailbox.Take(now).Of(Bar::File).nPos.value_or(0));
}

TEST(ViewMailbox, BatchesArePaced)
{
    CViewMailbox mailbox({});
    const CViewMailbox::Clock::time_point start = CViewMailbox::Clock::now();
    // Nothing was shown yet: due at once.
    EXPECT_EQ(CViewMailbox::Clock::duration::zero(), mailbox.DueIn(start));
    // Even an empty take starts the pacing interval.
    mailbox.Take(start);
    EXPECT_EQ(CViewMailbox::kShowEvery - milliseconds(10), mailbox.DueIn(start + milliseconds(10)));
    EXPECT_EQ(CViewMailbox::Clock::duration::zero(), mailbox.DueIn(start + CViewMailbox::kShowEvery));
    // Long overdue still gives zero, not a negative wait.
    EXPECT_EQ(CViewMailbox::Clock::duration::zero(), mailbox.DueIn(start + milliseconds(500)));
}

} // namespace
