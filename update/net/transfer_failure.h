#pragma once

#include "update/net/http_transfer.h"

#include <chrono>
#include <cstdint>
#include <string>

// Why a transfer of strName from a mirror failed, in words for the error detail: the HTTP status the mirror
// answered, a body it sent without a length or in an encoding nobody asked for, a certificate that is not
// trusted, a redirect loop, a proxy that cannot be reached, a deadline it missed, a size above nMaxBytes, a
// connection it refused or dropped. Empty when the transfer failed for none of these (a stop, a local failure:
// the caller says those its own way).
std::string TransferFailureDetail(const std::string& strName, const CDownloadInfo& info, uint64_t nMaxBytes = 0);

// "503 Service Unavailable", "404 Not Found", ...: a status code with its reason phrase when it has a common one.
std::string HttpStatusText(long nStatus);

// Whether a failed transfer met a busy mirror rather than a failing one: it answered 503 or 429. Such a mirror is
// asked again after a wait (and, for archives fetched ahead, on fewer connections).
bool IsBusyAnswer(const CDownloadInfo& info);

// A busy mirror is asked this many times more for a file before the file counts as failed there, and each wait
// before asking again is at most kMaxBusyWait: a file's turn waits for a busy mirror at most about a minute.
constexpr unsigned kBusyRetries = 4;
constexpr std::chrono::milliseconds kMaxBusyWait{20000};

// How long to wait before the nAttempt-th new request (from 0) to a busy mirror: the Retry-After it sent, else
// 1 s doubled with each attempt; at most kMaxBusyWait.
std::chrono::milliseconds BusyRetryDelay(const CDownloadInfo& info, unsigned nAttempt);
