#pragma once

#include "update/net/bandwidth.h"
#include "update/run/main_window_view.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The reports of a run on their way to the window that shows them. The run posts from its own thread and returns
// at once; the first report after a showing wakes the window once (a posted message), and the window takes every
// report posted by then in one batch, at most one batch per kShowEvery: the status lines and the other events in
// order, the latest range and position of each bar, the latest transfer counts. A run never waits for painting:
// without a GPU a blocking hand-over made window installs 20-30 times slower than the console.
class CViewMailbox
{
public:
    using Clock = std::chrono::steady_clock;
    using Bar = CMainWindowView::Bar;

    // The least time between two showings: about 30 a second at most.
    static constexpr std::chrono::milliseconds kShowEvery{33};

    // A report shown in order with the status lines.
    struct CEvent
    {
        enum class EKind
        {
            Status,
            PlayState,
            ErrorDetail,
        };
        EKind kind;
        std::string strText;
    };
    // The latest range and position posted for a bar since the last batch.
    struct CBarReport
    {
        std::optional<uint64_t> nHigh;
        std::optional<uint64_t> nPos;
    };
    struct CBatch
    {
        std::vector<CEvent> events;
        CBarReport bars[2]; // Bar::File, Bar::Total
        std::optional<CTransferCounts> counts;

        const CBarReport& Of(Bar bar) const { return bars[bar == Bar::File ? 0 : 1]; }
    };

    // wake: called from the posting thread, once per batch, to ask the user-interface thread to look here.
    explicit CViewMailbox(std::function<void()> wake) : m_wake(std::move(wake)) {}
    CViewMailbox(const CViewMailbox&) = delete;
    CViewMailbox& operator=(const CViewMailbox&) = delete;

    // Any thread.
    void PostEvent(CEvent::EKind kind, const std::string& strText = {});
    void PostRange(Bar bar, uint64_t nHigh);
    void PostPos(Bar bar, uint64_t nPos);
    void PostCounts(const CTransferCounts& counts);

    // User-interface thread, on the wake-up: how long until the next batch may be shown (zero: now).
    Clock::duration DueIn(Clock::time_point now) const;
    // User-interface thread: every report posted so far, which leaves the mailbox empty; the next post wakes again.
    CBatch Take(Clock::time_point now);

private:
    template <typename Fn> void Post(Fn&& fnUnderLock);

    const std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    CBatch m_batch;
    bool m_bWoken = false;                   // a wake-up is on its way and the batch not taken yet
    std::optional<Clock::time_point> m_last; // when the last batch was taken
};
