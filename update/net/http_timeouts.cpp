/*
 * Keeps the transfer limits in process-wide atomics, so setters and getters may run on different
 * threads without a lock.
 */
#include "update/net/http_timeouts.h"

#include <atomic>

namespace
{
// Each value is atomic alone, not as a group: a reader may meet a new connect timeout beside the
// old stall one.
std::atomic<long> g_nConnectTimeoutMs{kDefaultConnectTimeoutMs};
std::atomic<long> g_nStallTimeoutMs{kDefaultStallTimeoutMs};
std::atomic<long> g_nHeadTimeoutMs{kDefaultHeadTimeoutMs};
std::atomic<long> g_nRateWindowMs{kDefaultRateWindowMs};
std::atomic<long> g_nMinBytesPerSecond{kDefaultMinBytesPerSecond};
} // namespace

void SetTransferTimeoutsForTesting(long nConnectMs, long nStallMs)
{
    // No argument means "keep": (500, 0) sets 500 ms here and puts the stall timeout back to
    // 30000.
    g_nConnectTimeoutMs.store(nConnectMs > 0 ? nConnectMs : kDefaultConnectTimeoutMs);
    g_nStallTimeoutMs.store(nStallMs > 0 ? nStallMs : kDefaultStallTimeoutMs);
}

// Leaves the connect and stall timeouts alone, so a full reset needs both setters.
void SetTransferDeadlinesForTesting(long nHeadMs, long nRateWindowMs, long nMinBytesPerSecond)
{
    g_nHeadTimeoutMs.store(nHeadMs > 0 ? nHeadMs : kDefaultHeadTimeoutMs);
    g_nRateWindowMs.store(nRateWindowMs > 0 ? nRateWindowMs : kDefaultRateWindowMs);
    g_nMinBytesPerSecond.store(nMinBytesPerSecond > 0 ? nMinBytesPerSecond : kDefaultMinBytesPerSecond);
}

long TransferConnectTimeoutMs()
{
    return g_nConnectTimeoutMs.load();
}

long TransferStallTimeoutMs()
{
    return g_nStallTimeoutMs.load();
}

long TransferHeadTimeoutMs()
{
    return g_nHeadTimeoutMs.load();
}

long TransferRateWindowMs()
{
    return g_nRateWindowMs.load();
}

long TransferMinBytesPerSecond()
{
    return g_nMinBytesPerSecond.load();
}
