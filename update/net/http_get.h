#pragma once

#include "update/net/http_transfer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

// One HTTP GET, below DownloadToString and DownloadToFile, over libcurl (curl/http_get.cpp) or, in the Windows build,
// WinHTTP (winhttp/http_get.cpp): over a connection an earlier GET left open to the same server when there is one,
// caches bypassed, the system's proxy settings, redirects followed, bounded waits. Either way the head is read by
// the project's own reader (http_head.h) and the body counted by it (http_exchange.h). The caller's receiver sees the
// head of the final response and decides whether the body is read; a body is read only when it comes with a
// Content-Length, and never past it.

struct CHttpContentRange
{
    uint64_t nFirst = 0;
    uint64_t nLast = 0;
    uint64_t nTotal = 0;
};

struct CHttpResponseHead
{
    long nStatus = 0;
    // Absent when the header is missing or unreadable, or the body is sent in another framing (chunked).
    std::optional<uint64_t> nContentLength;
    // The body is sent in another framing than its length (Transfer-Encoding other than identity).
    bool bChunked = false;
    // The Content-Encoding the body is in, when it is not identity: its bytes are not the resource's.
    std::string strContentEncoding;
    // "Content-Range: bytes first-last/total"; absent when missing or in any other form.
    std::optional<CHttpContentRange> contentRange;
    // The ETag and Last-Modified values as sent; empty when missing.
    std::string strETag;
    std::string strLastModified;
    // A 503's or 429's Retry-After, in seconds from now (a date is turned into the seconds until it); absent when
    // missing or unreadable.
    std::optional<uint64_t> nRetryAfterSeconds;
};

// Called on the thread that runs the GET.
class CHttpReceiver
{
public:
    virtual ~CHttpReceiver() = default;
    // The final response's head: true reads the body, false ends the transfer here.
    virtual bool OnHead(const CHttpResponseHead& head) = 0;
    // The next bytes of the body, at most Content-Length in all; false ends the transfer as a failure.
    virtual bool OnBody(const char* pData, std::size_t nSize) = 0;
};

enum class EHttpGetResult
{
    Complete,    // the receiver took the body, all Content-Length bytes of it
    EndedAtHead, // the receiver declined the body
    Failed,      // no connection, no Content-Length, a short body, a stall, a stop request, a receiver failure
};

// Why a GET failed, as far as the server's part in it goes.
struct CHttpGetFault
{
    bool bTooSlow = false;        // the head or the body missed its deadline (http_timeouts.h), or the server stalled
    bool bConnectionLost = false; // the connection was refused, reset or closed before a response came whole
    // A certificate that did not verify, a redirect loop, a proxy that could not be reached (strFaultWhat).
    ETransferFault eFault = ETransferFault::None;
    std::string strFaultWhat;
};

struct CHttpGetRequest
{
    std::string strUrl;              // sent as NormaliseTransferUrl makes it
    std::string strQuery;            // appended as "?<query>" after that, when not empty
    std::string strRange;            // the Range header's value ("bytes=N-"), or empty for none
    std::string strIfRange;          // the If-Range header's value (an ETag or a date), or empty for none
    std::size_t nBufferSize = 0;     // the largest piece the receiver gets at once; 0: the library's default
    std::stop_token stop{};          // ends the transfer as a failure
    long nConnectTimeoutCapMs = 0;   // lowers the connect timeout to at most this; 0: the transfer's own
    CHttpGetFault* pFault = nullptr; // filled when given
};

EHttpGetResult HttpGet(const CHttpGetRequest& request, CHttpReceiver& receiver);
