/*
 * Gathers a run's reports into one batch under a mutex and hands the batch to the window's thread.
 * Every post goes through one template, which wakes the window only for the first post since the
 * last take. Events are appended, while a range, position or count replaces the one before it.
 */
#include "window/view_mailbox.h"

template <typename Fn> void CViewMailbox::Post(Fn&& fnUnderLock)
{
    bool bWake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fnUnderLock(m_batch);
        bWake = !m_bWoken;
        m_bWoken = true;
    }
    // Called with the lock released, so the wake-up may itself use the mailbox without a deadlock.
    if (bWake && m_wake)
    {
        m_wake();
    }
}

void CViewMailbox::PostEvent(CEvent::EKind kind, const std::string& strText)
{
    Post([&](CBatch& batch) { batch.events.push_back({kind, strText}); });
}

void CViewMailbox::PostRange(Bar bar, uint64_t nHigh)
{
    Post([&](CBatch& batch) { batch.bars[bar == Bar::File ? 0 : 1].nHigh = nHigh; });
}

void CViewMailbox::PostPos(Bar bar, uint64_t nPos)
{
    Post([&](CBatch& batch) { batch.bars[bar == Bar::File ? 0 : 1].nPos = nPos; });
}

void CViewMailbox::PostCounts(const CTransferCounts& counts)
{
    Post([&](CBatch& batch) { batch.counts = counts; });
}

CViewMailbox::Clock::duration CViewMailbox::DueIn(Clock::time_point now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_last || now - *m_last >= kShowEvery)
    {
        return Clock::duration::zero();
    }
    // With the last take 10 ms ago, 23 ms are left.
    return kShowEvery - (now - *m_last);
}

CViewMailbox::CBatch CViewMailbox::Take(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CBatch batch = std::move(m_batch);
    m_batch = {};
    m_bWoken = false;
    m_last = now;
    return batch;
}
