#pragma once

#include "update/net/http_get.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>

// What one GET does between the library that carries its bytes and the receiver, the same over libcurl and
// WinHTTP: the final head handed on, the body counted here (the receiver never gets more than Content-Length
// bytes, whatever the library would read), the run's bandwidth limit, and the transfer's deadlines
// (http_timeouts.h). Used on the thread that runs the GET.
class CHttpExchange
{
public:
    using Clock = std::chrono::steady_clock;

    CHttpExchange(CHttpReceiver& receiver, std::stop_token stop);

    bool Stopped() const { return m_stop.stop_requested(); }
    // Something arrived: a stall is measured from here.
    void Touch() { m_lastActivity = Clock::now(); }
    // The request begins only now: its deadlines count from here. Before the head.
    void Restart() { m_start = m_lastActivity = Clock::now(); }

    // The final response's head. False ends the transfer: the receiver declined the body (EndedAtHead), or it
    // would read one that comes without a Content-Length or in a Content-Encoding.
    bool OnFinalHead(const CHttpResponseHead& head);
    bool HeadDone() const { return m_bHeadDone; }
    bool EndedAtHead() const { return m_bEndedAtHead; }

    // The body bytes not received yet (0 before the head).
    uint64_t Remaining() const { return m_nLength - m_nReceived; }
    bool BodyComplete() const { return m_bBodyComplete; }
    // The next piece the library read: at most Remaining() of it goes to the receiver (nTaken), then the
    // transfer waits for its share of the bandwidth limit. False ends the transfer: the receiver failed, or a
    // stop was requested.
    bool TakeBody(const char* pData, std::size_t nSize, std::size_t& nTaken);

    // Whether the transfer is still within its deadlines; false marks it too slow.
    bool WithinDeadlines(Clock::time_point now);
    // The next moment at which WithinDeadlines may change its answer, for a wait bounded by it.
    Clock::time_point NextDeadline() const;
    bool TooSlow() const { return m_bTooSlow; }

private:
    CHttpReceiver& m_receiver;
    std::stop_token m_stop;
    std::chrono::milliseconds m_stallTimeout;
    Clock::time_point m_lastActivity = Clock::now();

    // The head within m_headTimeout of the start, then at least m_nMinRate bytes a second over every
    // m_rateWindow of the body (or the rest of it), not counting the waits for the run's bandwidth limit.
    Clock::time_point m_start = Clock::now();
    std::chrono::milliseconds m_headTimeout;
    std::chrono::milliseconds m_rateWindow;
    uint64_t m_nMinRate;
    Clock::time_point m_windowStart;
    uint64_t m_nWindowReceived = 0;
    Clock::duration m_pacedInWindow{0};
    bool m_bTooSlow = false;

    bool m_bHeadDone = false;
    bool m_bEndedAtHead = false;
    bool m_bBodyComplete = false;
    uint64_t m_nLength = 0;
    uint64_t m_nReceived = 0;
};
