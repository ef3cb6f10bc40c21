#pragma once

// How long a transfer waits before it gives up: for a connection to be made, and for the next byte once
// connected. Internal to the transfer; tests shorten them so that a stalled server is met in a second or two.

constexpr long kDefaultConnectTimeoutMs = 15000;
constexpr long kDefaultStallTimeoutMs = 30000;

// Takes effect for transfers started afterwards, on any thread; 0 or less restores the default.
void SetTransferTimeoutsForTesting(long nConnectMs, long nStallMs);

long TransferConnectTimeoutMs();
long TransferStallTimeoutMs();
