#pragma once

// How long a transfer waits before it gives up: for a connection to be made, for the next byte once connected,
// for the head of the response, and for the body to keep up a least average rate. Internal to the transfer;
// tests shorten them so that a stalled or crawling server is met in a second or two.

constexpr long kDefaultConnectTimeoutMs = 15000;
constexpr long kDefaultStallTimeoutMs = 30000;
// The head of the response must have arrived this long after the request began (connecting included).
constexpr long kDefaultHeadTimeoutMs = 20000;
// Over every window of this length the body must bring at least kDefaultMinBytesPerSecond a second on average,
// or the rest of it: a transfer's deadline follows its size. Time spent waiting for the run's own bandwidth
// limit does not count.
constexpr long kDefaultRateWindowMs = 20000;
constexpr long kDefaultMinBytesPerSecond = 1024;

// Takes effect for transfers started afterwards, on any thread; 0 or less restores the default.
void SetTransferTimeoutsForTesting(long nConnectMs, long nStallMs);
void SetTransferDeadlinesForTesting(long nHeadMs, long nRateWindowMs, long nMinBytesPerSecond);

long TransferConnectTimeoutMs();
long TransferStallTimeoutMs();
long TransferHeadTimeoutMs();
long TransferRateWindowMs();
long TransferMinBytesPerSecond();
