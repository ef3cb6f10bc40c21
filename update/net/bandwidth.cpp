#include "update/net/bandwidth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_nReceived{0};
std::atomic<uint64_t> g_nAnnounced{0};
std::atomic<uint64_t> g_nLimit{0};

// The budget: bytes that may still be received now. It refills at the limit's rate up to a tenth of a second's
// worth, so a connection that was idle cannot burst past the limit; a piece larger than what is left takes the
// budget below zero, and its receiver waits until the refill has paid it back. Pieces of all connections draw
// on it in the order they arrive, so every connection waits its share.
std::mutex g_mutex;
double g_dBudget = 0;
Clock::time_point g_lastRefill = Clock::now();
uint64_t g_nBudgetRate = 0;

// The seconds the piece must wait, after drawing it from the budget.
double Draw(std::size_t nBytes, uint64_t nRate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const Clock::time_point now = Clock::now();
    const double dCapacity = std::max(static_cast<double>(nRate) / 10, 1.0);
    if (nRate != g_nBudgetRate)
    {
        g_nBudgetRate = nRate;
        g_dBudget = dCapacity;
    }
    else
    {
        const double dElapsed = std::chrono::duration<double>(now - g_lastRefill).count();
        g_dBudget = std::min(dCapacity, g_dBudget + dElapsed * static_cast<double>(nRate));
    }
    g_lastRefill = now;
    g_dBudget -= static_cast<double>(nBytes);
    return g_dBudget < 0 ? -g_dBudget / static_cast<double>(nRate) : 0;
}

} // namespace

void SetBandwidthLimit(uint64_t nBytesPerSecond)
{
    g_nLimit.store(nBytesPerSecond);
}

uint64_t GetBandwidthLimit()
{
    return g_nLimit.load();
}

CTransferCounts GetTransferCounts()
{
    return {g_nReceived.load(), g_nAnnounced.load()};
}

bool PaceReceivedBody(uint64_t nAnnounced, std::size_t nBytes, std::stop_token stop)
{
    g_nAnnounced.fetch_add(nAnnounced);
    g_nReceived.fetch_add(nBytes);
    const uint64_t nRate = g_nLimit.load();
    if (nRate == 0 || nBytes == 0)
    {
        return true;
    }
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Draw(nBytes, nRate)));
    if (wait > Clock::duration::zero())
    {
        // Nothing but the stop request ends the wait early: it wakes this at once.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, stop, wait, [] { return false; });
    }
    return !stop.stop_requested();
}
