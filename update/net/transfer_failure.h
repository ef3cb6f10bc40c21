#pragma once

#include "update/net/http_transfer.h"

#include <cstdint>
#include <string>

// Why a transfer of strName from a mirror failed, in words for the error detail: the HTTP status the mirror
// answered, a deadline it missed, a size above nMaxBytes, a connection it refused or dropped. Empty when the
// transfer failed for none of these (a stop, a local failure: the caller says those its own way).
std::string TransferFailureDetail(const std::string& strName, const CDownloadInfo& info, uint64_t nMaxBytes = 0);

// "503 Service Unavailable", "404 Not Found", ...: a status code with its reason phrase when it has a common one.
std::string HttpStatusText(long nStatus);
