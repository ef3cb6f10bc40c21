/*
 * Carries one response from its head to its last body byte while keeping count and time.
 * OnFinalHead fixes the announced length and opens the first rate window, TakeBody hands bytes on
 * and advances the received count, and WithinDeadlines judges both against the clock. The head
 * must come first: until then the length is 0, so TakeBody would take nothing.
 */
#include "update/net/http_exchange.h"

#include "update/net/bandwidth.h"
#include "update/net/http_timeouts.h"

#include <algorithm>

CHttpExchange::CHttpExchange(CHttpReceiver& receiver, std::stop_token stop)
    : m_receiver(receiver), m_stop(std::move(stop)), m_stallTimeout(TransferStallTimeoutMs()),
      m_headTimeout(TransferHeadTimeoutMs()), m_rateWindow(TransferRateWindowMs()),
      m_nMinRate(static_cast<uint64_t>(TransferMinBytesPerSecond()))
{
}

bool CHttpExchange::OnFinalHead(const CHttpResponseHead& head)
{
    m_bHeadDone = true;
    if (!m_receiver.OnHead(head))
    {
        m_bEndedAtHead = true;
        return false;
    }
    // A body whose bytes are not the resource's, or whose end nobody can tell, is never read.
    if (!head.nContentLength || !head.strContentEncoding.empty())
    {
        return false;
    }
    m_nLength = *head.nContentLength;
    // An empty body is complete here, because TakeBody returns early when nothing remains and
    // would never set the flag.
    m_bBodyComplete = m_nLength == 0;
    m_windowStart = Clock::now();
    m_nWindowReceived = 0;
    m_pacedInWindow = Clock::duration::zero();
    return true;
}

bool CHttpExchange::TakeBody(const char* pData, std::size_t nSize, std::size_t& nTaken)
{
    const uint64_t nRemaining = Remaining();
    nTaken = nSize < nRemaining ? nSize : static_cast<std::size_t>(nRemaining);
    if (nTaken == 0)
    {
        return true;
    }
    if (!m_receiver.OnBody(pData, nTaken))
    {
        return false;
    }
    // The run's bandwidth limit: a wait here is the limit's, not a stall, and not the server's slowness.
    const Clock::time_point paceStart = Clock::now();
    // The full length is passed with the first piece only, so m_nReceived must not advance before
    // this call.
    if (!PaceReceivedBody(m_nReceived == 0 ? m_nLength : 0, nTaken, m_stop))
    {
        return false;
    }
    m_lastActivity = Clock::now();
    m_pacedInWindow += m_lastActivity - paceStart;
    m_nReceived += nTaken;
    if (m_nReceived == m_nLength)
    {
        m_bBodyComplete = true;
    }
    return true;
}

bool CHttpExchange::WithinDeadlines(Clock::time_point now)
{
    if (now - m_lastActivity > m_stallTimeout || (!m_bHeadDone && now - m_start > m_headTimeout))
    {
        m_bTooSlow = true;
        return false;
    }
    if (!m_bHeadDone || m_bBodyComplete || now - m_windowStart - m_pacedInWindow < m_rateWindow)
    {
        return true;
    }
    const uint64_t nWindowSeconds = static_cast<uint64_t>(m_rateWindow.count()) / 1000;
    // With a 10000 ms window and a minimum of 100 bytes a second, 1000 bytes are needed. If only
    // 300 were left when the window opened, 300 are needed, and a body still incomplete here then
    // counts as too slow.
    const uint64_t nNeeded =
        std::min(m_nMinRate * std::max<uint64_t>(nWindowSeconds, 1), m_nLength - m_nWindowReceived);
    if (m_nReceived - m_nWindowReceived < nNeeded)
    {
        m_bTooSlow = true;
        return false;
    }
    m_windowStart = now;
    m_nWindowReceived = m_nReceived;
    m_pacedInWindow = Clock::duration::zero();
    return true;
}

CHttpExchange::Clock::time_point CHttpExchange::NextDeadline() const
{
    // Just past each bound, since WithinDeadlines counts a transfer slow only once a bound is exceeded.
    constexpr auto kPast = std::chrono::milliseconds(1);
    Clock::time_point next = m_lastActivity + m_stallTimeout + kPast;
    if (!m_bHeadDone)
    {
        next = std::min(next, m_start + m_headTimeout + kPast);
    }
    else if (!m_bBodyComplete)
    {
        // No extra millisecond here: WithinDeadlines judges the window as soon as its full length
        // has passed, not only beyond it.
        next = std::min(next, m_windowStart + m_pacedInWindow + m_rateWindow);
    }
    return next;
}
