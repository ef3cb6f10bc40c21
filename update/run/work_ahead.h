#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// How far the work on one item has come: the range and position of its current step, as the helper reports it.
struct CWorkProgress
{
    uint64_t nTotal = 0;
    uint64_t nDone = 0;
    bool bStarted = false; // the helper has reported at least once
};

// Where a helper reports the progress of its item. Called on the helper's thread.
class CWorkReporter
{
public:
    virtual ~CWorkReporter() = default;
    virtual void Report(uint64_t nTotal, uint64_t nDone) = 0;
};

// Where the result of a claimed item came from.
enum class EWorkSource
{
    Helper,    // a helper did the work: the result is handed over
    Cancelled, // a helper began it, and it was cancelled (Cancel) before it ended: the result is what it left
    Yours,     // no helper did it (never offered, not begun, or declined): the claiming thread does it itself
    Stopped,   // the run's stop request ended the wait: nothing is handed over
};

// Work done ahead of one thread that takes a list's items in order. Items are offered to helper threads in list
// order; a helper begins the first offered item nobody has begun while fewer than the window's count of begun
// items wait to be claimed, so the work ahead stays bounded. The taking thread claims each item in list order:
// one call settles it, handing over the helper's result with its progress meanwhile, or leaving the work to the
// caller when no helper began it. The engine reports nothing and decides nothing; whoever uses it keeps the
// view and the meaning of the results.
//
// Each kind of waiter has a condition of its own and is woken only by what it waits for: a helper by an offer or
// room in the window, the taker by the end of the item it claims, the offering thread by room for more offers.
// Progress wakes nobody: a helper stores it in its item, and a claim waiting with a watch picks it up at its own
// pace (kProgressEvery). So a run that offers nothing, or hands over items one by one, takes no lock per item in
// a helper that has no work.
//
// Threads: Offer, WaitForRoom from one offering thread; Claim, Pass from the taking thread (it may be the same);
// Cancel from any thread. Work runs on the helpers; no exception leaves them.
template <class TResult> class CWorkAhead
{
public:
    // The work on item nIndex, on a helper thread: reports to reporter, ends soon after a stop request on stop
    // (the run's, a Cancel of the item, or the engine's end). Nothing declines the item: its taker does it.
    using WorkFn = std::function<std::optional<TResult>(std::size_t nIndex, CWorkReporter& reporter, std::stop_token)>;

    // How often a claim waiting for an item in flight hands over its progress.
    static constexpr std::chrono::milliseconds kProgressEvery{50};

    // nCount items; nHelpers threads, started at the first offer (fewer when the system refuses more; none: every
    // claim is Yours); at most nWindow begun and unclaimed items. stop is the run's stop request.
    CWorkAhead(std::size_t nCount, std::size_t nHelpers, std::size_t nWindow, WorkFn work, std::stop_token stop)
        : m_work(std::move(work)), m_nHelpers(nHelpers), m_nWindow(std::max<std::size_t>(nWindow, 1)),
          m_stop(std::move(stop)), m_slots(nCount)
    {
        m_onStop.emplace(m_stop, [this] { End(); });
    }

    // Cancels the work in flight (what it leaves is its own business) and joins the helpers.
    ~CWorkAhead()
    {
        // A stop request from now on changes nothing End() below does not; dropping the callback waits for one
        // that is running on another thread, before anything it touches goes.
        m_onStop.reset();
        End();
        m_helpers.clear(); // joins
    }
    CWorkAhead(const CWorkAhead&) = delete;
    CWorkAhead& operator=(const CWorkAhead&) = delete;

    // The helpers asked for; they start with the first offer (a run may offer nothing: a current install).
    std::size_t HelperCount() const { return m_nHelpers; }

    // Offers item nIndex to the helpers; items are offered in increasing order.
    void Offer(std::size_t nIndex)
    {
        StartHelpers();
        const std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[nIndex];
        if (slot.eState != EState::None || nIndex < m_nPassed)
        {
            return;
        }
        slot.eState = EState::Offered;
        m_offered.push_back(nIndex);
        ++m_nPending;
        WakeHelper();
    }
    void OfferAll()
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            Offer(i);
        }
    }

    // Waits until fewer than the window's count of offered items wait to be claimed or passed. False when
    // stop (the offering thread's own) or the engine's end came first.
    bool WaitForRoom(const std::stop_token& stop)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto done = [&] { return m_bEnded || stop.stop_requested() || m_nPending < m_nWindow; };
        if (!done())
        {
            // Only a wait that cannot go on at once listens to the offering thread's stop request.
            lock.unlock();
            const std::stop_callback onStop(stop,
                                            [this]
                                            {
                                                const std::lock_guard<std::mutex> wake(m_mutex);
                                                m_roomChanged.notify_all();
                                            });
            lock.lock();
            ++m_nRoomWaiters;
            m_roomChanged.wait(lock, done);
            --m_nRoomWaiters;
        }
        return !m_bEnded && !stop.stop_requested();
    }

    // Asks the work on item nIndex to end, if a helper is at it; its claim then says Cancelled.
    void Cancel(std::size_t nIndex)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[nIndex];
        if (slot.eState == EState::Running)
        {
            slot.bCancelled = true;
            slot.cancel.request_stop();
        }
    }

    // What a claim looks at while it waits for a helper, besides the progress it hands over: every lookEvery
    // (0: never) onLook runs on the taking thread, outside the engine's lock; it may Cancel the item.
    struct CWatch
    {
        std::function<void(const CWorkProgress&)> onProgress;
        std::chrono::milliseconds lookEvery{0};
        std::function<void()> onLook;
    };

    // Claims item nIndex for the taking thread (items in increasing order): waits while a helper is at it,
    // handing over its progress to watch.onProgress as it changes (outside the lock), and settles it.
    struct CClaim
    {
        EWorkSource eSource = EWorkSource::Yours;
        std::optional<TResult> result; // with Helper and Cancelled
    };
    CClaim Claim(std::size_t nIndex, const CWatch& watch = {})
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[nIndex];
        if (slot.eState == EState::None || slot.eState == EState::Offered || slot.eState == EState::Settled)
        {
            // Not begun: it is the taker's now, and no helper begins it.
            if (slot.eState == EState::Offered)
            {
                --m_nPending;
                WakeOfferer();
            }
            slot.eState = EState::Settled;
            return {};
        }
        CWorkProgress shown;
        auto nextLook = std::chrono::steady_clock::now() + watch.lookEvery;
        for (;;)
        {
            if (m_stop.stop_requested())
            {
                return {EWorkSource::Stopped, std::nullopt};
            }
            if (slot.eState == EState::Ended)
            {
                const bool bCancelled = slot.bCancelled;
                std::optional<TResult> result = std::move(slot.result);
                slot.result.reset();
                slot.eState = EState::Settled;
                --m_nBegun;
                --m_nPending;
                WakeHelper();
                WakeOfferer();
                if (!result)
                {
                    return {}; // declined
                }
                HandOver(lock, watch, slot.progress, shown);
                return {bCancelled ? EWorkSource::Cancelled : EWorkSource::Helper, std::move(result)};
            }
            HandOver(lock, watch, slot.progress, shown);
            if (slot.eState == EState::Ended || m_stop.stop_requested())
            {
                continue;
            }
            const bool bLooks = watch.onLook && watch.lookEvery.count() > 0;
            if (bLooks && std::chrono::steady_clock::now() >= nextLook)
            {
                lock.unlock();
                watch.onLook();
                lock.lock();
                nextLook = std::chrono::steady_clock::now() + watch.lookEvery;
                continue;
            }
            const auto ended = [&] { return slot.eState == EState::Ended || m_stop.stop_requested(); };
            m_nClaiming = nIndex;
            if (!watch.onProgress && !bLooks)
            {
                m_claimChanged.wait(lock, ended);
            }
            else
            {
                auto until = std::chrono::steady_clock::now() + kProgressEvery;
                if (bLooks && nextLook < until)
                {
                    until = nextLook;
                }
                m_claimChanged.wait_until(lock, until, ended);
            }
            m_nClaiming = kNobody;
        }
    }

    // The taker has finished with every item before nIndex: items it never claimed are dropped (their work is
    // cancelled, their results discarded), and the work ahead may move on.
    void Pass(std::size_t nIndex)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Passing items nobody offered changes nothing a helper or a waiter looks at: a run through a current
        // install passes every item, and waking anybody for each would cost more than the items do.
        bool bChanged = false;
        for (std::size_t i = m_nPassed; i < nIndex && i < m_slots.size(); ++i)
        {
            Slot& slot = m_slots[i];
            bChanged = bChanged || (slot.eState != EState::None && slot.eState != EState::Settled);
            if (slot.eState == EState::Offered)
            {
                --m_nPending;
            }
            else if (slot.eState == EState::Running)
            {
                slot.cancel.request_stop(); // ends as Dropped by its helper
            }
            else if (slot.eState == EState::Ended)
            {
                slot.result.reset();
                --m_nBegun;
                --m_nPending;
            }
            if (slot.eState != EState::Running)
            {
                slot.eState = EState::Settled;
            }
            else
            {
                slot.bPassed = true;
            }
        }
        m_nPassed = std::max(m_nPassed, nIndex);
        if (bChanged)
        {
            WakeHelper();
            WakeOfferer();
        }
    }

private:
    enum class EState
    {
        None,    // not offered
        Offered, // waiting for a helper
        Running, // a helper is at it
        Ended,   // result holds what the helper left
        Settled, // claimed or passed
    };
    struct Slot
    {
        EState eState = EState::None;
        std::optional<TResult> result;
        CWorkProgress progress;
        // Made when a helper begins the item: most items of a run are never begun, and each stop state is an
        // allocation of its own.
        std::stop_source cancel{std::nostopstate};
        bool bCancelled = false;
        bool bPassed = false;
    };
    static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);

    // Keeps the progress in the slot for the claim to pick up; wakes nobody.
    class CSlotReporter : public CWorkReporter
    {
    public:
        CSlotReporter(CWorkAhead& owner, Slot& slot) : m_owner(owner), m_slot(slot) {}
        void Report(uint64_t nTotal, uint64_t nDone) override
        {
            const std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_slot.progress = {nTotal, nDone, true};
        }

    private:
        CWorkAhead& m_owner;
        Slot& m_slot;
    };

    // Ends the helpers and the work they are at, and every wait (the claim's sees the run's stop request).
    void End()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnded = true;
        for (Slot& slot : m_slots)
        {
            if (slot.eState == EState::Running)
            {
                slot.cancel.request_stop();
            }
        }
        m_helperChanged.notify_all();
        m_claimChanged.notify_all();
        m_roomChanged.notify_all();
    }

    // Under m_mutex: one idle helper is told when an offered item may be begun.
    void WakeHelper()
    {
        if (m_nIdleHelpers != 0 && !m_offered.empty() && m_nBegun < m_nWindow)
        {
            m_helperChanged.notify_one();
        }
    }
    // Under m_mutex: the offering thread is told when there is room for its next offer.
    void WakeOfferer()
    {
        if (m_nRoomWaiters != 0 && m_nPending < m_nWindow)
        {
            m_roomChanged.notify_all();
        }
    }

    // Passes the slot's progress to the watch when it changed since it was last shown (m_mutex held by lock,
    // released around the call).
    static void HandOver(std::unique_lock<std::mutex>& lock, const CWatch& watch, const CWorkProgress& now,
                         CWorkProgress& shown)
    {
        const bool bChanged = !shown.bStarted || now.nTotal != shown.nTotal || now.nDone != shown.nDone;
        if (!now.bStarted || !bChanged)
        {
            return;
        }
        shown = now;
        if (!watch.onProgress)
        {
            return;
        }
        const CWorkProgress copy = now;
        lock.unlock();
        watch.onProgress(copy);
        lock.lock();
    }

    // On the offering thread, at its first offer.
    void StartHelpers()
    {
        if (m_bStarted)
        {
            return;
        }
        m_bStarted = true;
        for (std::size_t i = 0; i < m_nHelpers; ++i)
        {
            try
            {
                m_helpers.emplace_back([this] { RunHelper(); });
            }
            catch (const std::system_error&)
            {
                break; // fewer helpers; with none, the taking thread does every item
            }
        }
    }

    void RunHelper()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            // The first offered item nobody has begun, while the window has room.
            const auto next = [this]
            {
                while (!m_offered.empty() && m_slots[m_offered.front()].eState != EState::Offered)
                {
                    m_offered.pop_front();
                }
                return m_bEnded || (!m_offered.empty() && m_nBegun < m_nWindow);
            };
            ++m_nIdleHelpers;
            m_helperChanged.wait(lock, next);
            --m_nIdleHelpers;
            if (m_bEnded)
            {
                return;
            }
            const std::size_t nIndex = m_offered.front();
            m_offered.pop_front();
            Slot& slot = m_slots[nIndex];
            slot.eState = EState::Running;
            slot.cancel = std::stop_source();
            ++m_nBegun;
            // The item's own stop request: a Cancel, a Pass, the run's stop or the engine's end (End()).
            const std::stop_token itemStop = slot.cancel.get_token();
            // Another helper may take the next item while this one works.
            WakeHelper();
            lock.unlock();

            std::optional<TResult> result;
            {
                CSlotReporter reporter(*this, slot);
                try
                {
                    result = m_work(nIndex, reporter, itemStop);
                }
                catch (...)
                {
                    // No exception leaves the thread: the item is declined, and its taker does it in turn.
                    result.reset();
                }
            }

            lock.lock();
            if (slot.bPassed)
            {
                slot.eState = EState::Settled;
                --m_nBegun;
                --m_nPending;
                WakeHelper();
                WakeOfferer();
            }
            else
            {
                slot.result = std::move(result);
                slot.eState = EState::Ended;
                if (m_nClaiming == nIndex)
                {
                    m_claimChanged.notify_one();
                }
            }
        }
    }

    const WorkFn m_work;
    const std::size_t m_nHelpers;
    const std::size_t m_nWindow;
    const std::stop_token m_stop;

    std::mutex m_mutex;
    std::condition_variable m_helperChanged; // an item may be begun, or the engine ends
    std::condition_variable m_claimChanged;  // the claimed item ended, or the run stops
    std::condition_variable m_roomChanged;   // there is room for another offer, or the offering thread stops
    // Runs End() on the run's stop request: declared after what End() touches, so it goes before them.
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
    std::vector<Slot> m_slots;
    std::deque<std::size_t> m_offered; // offered and not yet begun, in list order (front first)
    std::size_t m_nBegun = 0;          // begun and not yet claimed or passed
    std::size_t m_nPending = 0;        // offered and not yet claimed or passed
    std::size_t m_nPassed = 0;
    std::size_t m_nIdleHelpers = 0;      // helpers waiting for an item
    std::size_t m_nRoomWaiters = 0;      // the offering thread waits for room
    std::size_t m_nClaiming = kNobody;   // the item a claim waits for
    bool m_bEnded = false;               // End() came: no helper begins anything more
    bool m_bStarted = false;             // the offering thread's own
    std::vector<std::jthread> m_helpers; // last: joined before the members above go
};
