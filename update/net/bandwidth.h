#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>

// The bandwidth limit that every transfer of the process shares (a token bucket, whatever the number of
// connections), and the count of what the transfers received, from which a view shows the speed.

// The most body bytes a second that all transfers together receive; 0: no limit. Any thread; applies to the
// pieces received afterwards.
void SetBandwidthLimit(uint64_t nBytesPerSecond);
uint64_t GetBandwidthLimit();

// What the transfers of the process have received and announced since it started (each only grows).
struct CTransferCounts
{
    uint64_t nReceived = 0;  // body bytes received
    uint64_t nAnnounced = 0; // body bytes announced by the heads of the transfers that began to receive
};
CTransferCounts GetTransferCounts();

// Called by a transfer on its own thread for each piece of body it received: nAnnounced is the body's length
// on its first piece and 0 on the others. Counts the piece, then, under a limit, waits until the shared budget
// has room for it, or until stop is requested. False when stop was requested (the transfer is to end as stopped).
bool PaceReceivedBody(uint64_t nAnnounced, std::size_t nBytes, std::stop_token stop);
