#include "update/net/http_timeouts.h"

#include <atomic>

namespace
{
std::atomic<long> g_nConnectTimeoutMs{kDefaultConnectTimeoutMs};
std::atomic<long> g_nStallTimeoutMs{kDefaultStallTimeoutMs};
} // namespace

void SetTransferTimeoutsForTesting(long nConnectMs, long nStallMs)
{
    g_nConnectTimeoutMs.store(nConnectMs > 0 ? nConnectMs : kDefaultConnectTimeoutMs);
    g_nStallTimeoutMs.store(nStallMs > 0 ? nStallMs : kDefaultStallTimeoutMs);
}

long TransferConnectTimeoutMs()
{
    return g_nConnectTimeoutMs.load();
}

long TransferStallTimeoutMs()
{
    return g_nStallTimeoutMs.load();
}
