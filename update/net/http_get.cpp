#include "update/net/http_get.h"

#include "update/files/program_name.h"
#include "update/files/text.h"
#include "update/net/bandwidth.h"
#include "update/net/curl_share.h"
#include "update/net/http_timeouts.h"
#include "update/net/http_transfer.h"
#include "update/net/http_transfer_url.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <curl/curl.h>
#include <limits>
#include <memory>
#include <string_view>

namespace
{

using Clock = std::chrono::steady_clock;

// A decimal number made of digits only, without overflow.
std::optional<uint64_t> ParseNumber(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    uint64_t n = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        const auto nDigit = static_cast<uint64_t>(c - '0');
        if (n > (std::numeric_limits<uint64_t>::max() - nDigit) / 10)
        {
            return std::nullopt;
        }
        n = n * 10 + nDigit;
    }
    return n;
}

// "bytes first-last/total"
std::optional<CHttpContentRange> ParseContentRange(std::string_view text)
{
    if (!StartsWithIgnoreCase(text, "bytes "))
    {
        return std::nullopt;
    }
    text = Trim(text.substr(6));
    const std::size_t nDash = text.find('-');
    const std::size_t nSlash = text.find('/');
    if (nDash == std::string_view::npos || nSlash == std::string_view::npos || nSlash < nDash)
    {
        return std::nullopt;
    }
    const auto nFirst = ParseNumber(text.substr(0, nDash));
    const auto nLast = ParseNumber(text.substr(nDash + 1, nSlash - nDash - 1));
    const auto nTotal = ParseNumber(text.substr(nSlash + 1));
    if (!nFirst || !nLast || !nTotal || *nFirst > *nLast || *nLast >= *nTotal)
    {
        return std::nullopt;
    }
    return CHttpContentRange{*nFirst, *nLast, *nTotal};
}

// "Retry-After: 120" or "Retry-After: <HTTP date>", as seconds from now.
std::optional<uint64_t> ParseRetryAfter(std::string_view value)
{
    if (const auto nSeconds = ParseNumber(value))
    {
        return nSeconds;
    }
    const std::string strDate(value);
    const time_t date = curl_getdate(strDate.c_str(), nullptr);
    if (date < 0)
    {
        return std::nullopt;
    }
    const time_t now = std::time(nullptr);
    return date > now ? static_cast<uint64_t>(date - now) : 0;
}

bool IsFollowedRedirect(long nStatus)
{
    return nStatus == 301 || nStatus == 302 || nStatus == 303 || nStatus == 307 || nStatus == 308;
}

// Everything the callbacks share during one perform.
struct CTransfer
{
    CHttpReceiver* pReceiver = nullptr;
    std::stop_token stop;
    std::chrono::milliseconds stallTimeout{0};
    Clock::time_point lastActivity = Clock::now();

    // The deadlines: the head within headTimeout of the start, then at least nMinRate bytes a second over every
    // rateWindow of the body (or the rest of it), not counting the waits for the run's bandwidth limit.
    Clock::time_point start = Clock::now();
    std::chrono::milliseconds headTimeout{0};
    std::chrono::milliseconds rateWindow{0};
    uint64_t nMinRate = 0;
    Clock::time_point windowStart;
    uint64_t nWindowReceived = 0;
    Clock::duration pacedInWindow{0};
    bool bTooSlow = false;

    // The response whose head is being read; reset by every status line (redirects, 1xx).
    CHttpResponseHead head;
    // The next line starts a head. libcurl frames a head as a status line, fields, and an empty line, and takes
    // a later line that merely looks like a status line for a field: so must we, or a server could make a 200
    // read as a 206 and have its body appended to the local file.
    bool bAwaitingStatus = true;
    bool bLengthConflict = false;
    bool bOtherFraming = false;
    bool bLocation = false;

    bool bHeadDone = false;
    bool bEndedAtHead = false;
    bool bBodyComplete = false;
    uint64_t nLength = 0;
    uint64_t nReceived = 0;

    bool Stopped() const { return stop.stop_requested(); }

    void StartResponse(std::string_view line)
    {
        head = CHttpResponseHead{};
        bLengthConflict = false;
        bOtherFraming = false;
        bLocation = false;
        // "HTTP/1.1 200 OK", "HTTP/2 200"
        const std::size_t nSpace = line.find(' ');
        if (nSpace != std::string_view::npos)
        {
            std::string_view rest = line.substr(nSpace + 1);
            const std::size_t nEnd = rest.find_first_not_of("0123456789");
            if (const auto nStatus = ParseNumber(rest.substr(0, nEnd)); nStatus && *nStatus < 1000)
            {
                head.nStatus = static_cast<long>(*nStatus);
            }
        }
    }

    void ReadField(std::string_view line)
    {
        const std::size_t nColon = line.find(':');
        if (nColon == std::string_view::npos)
        {
            return;
        }
        const std::string_view name = line.substr(0, nColon);
        const std::string_view value = Trim(line.substr(nColon + 1));
        auto is = [&](std::string_view expected) { return EqualsIgnoreCase(name, expected); };
        if (is("Content-Length"))
        {
            const auto n = ParseNumber(value);
            if (!n || (head.nContentLength && *head.nContentLength != *n))
            {
                bLengthConflict = true;
            }
            else
            {
                head.nContentLength = n;
            }
        }
        else if (is("Transfer-Encoding"))
        {
            if (!EqualsIgnoreCase(value, "identity"))
            {
                bOtherFraming = true;
            }
        }
        else if (is("Content-Range"))
        {
            head.contentRange = ParseContentRange(value);
        }
        else if (is("ETag"))
        {
            head.strETag = std::string(value);
        }
        else if (is("Last-Modified"))
        {
            head.strLastModified = std::string(value);
        }
        else if (is("Location"))
        {
            bLocation = !value.empty();
        }
        else if (is("Retry-After"))
        {
            head.nRetryAfterSeconds = ParseRetryAfter(value);
        }
    }

    // false ends the transfer.
    bool EndHead()
    {
        if ((head.nStatus >= 100 && head.nStatus < 200) || (IsFollowedRedirect(head.nStatus) && bLocation))
        {
            return true; // libcurl goes on to the next response
        }
        if (bLengthConflict || bOtherFraming)
        {
            head.nContentLength.reset();
        }
        bHeadDone = true;
        if (!pReceiver->OnHead(head))
        {
            bEndedAtHead = true;
            return false;
        }
        if (!head.nContentLength)
        {
            return false;
        }
        nLength = *head.nContentLength;
        bBodyComplete = nLength == 0;
        windowStart = Clock::now();
        nWindowReceived = 0;
        pacedInWindow = Clock::duration::zero();
        return true;
    }

    // Whether the transfer is still within its deadlines; false marks it too slow.
    bool WithinDeadlines(Clock::time_point now)
    {
        if (now - lastActivity > stallTimeout || (!bHeadDone && now - start > headTimeout))
        {
            bTooSlow = true;
            return false;
        }
        if (!bHeadDone || bBodyComplete || now - windowStart - pacedInWindow < rateWindow)
        {
            return true;
        }
        const uint64_t nWindowSeconds = static_cast<uint64_t>(rateWindow.count()) / 1000;
        const uint64_t nNeeded = std::min(nMinRate * std::max<uint64_t>(nWindowSeconds, 1), nLength - nWindowReceived);
        if (nReceived - nWindowReceived < nNeeded)
        {
            bTooSlow = true;
            return false;
        }
        windowStart = now;
        nWindowReceived = nReceived;
        pacedInWindow = Clock::duration::zero();
        return true;
    }
};

size_t OnHeaderLine(char* pBuffer, size_t nSize, size_t nItems, void* pUser)
{
    auto* pTransfer = static_cast<CTransfer*>(pUser);
    const std::size_t nBytes = nSize * nItems;
    try
    {
        if (pTransfer->Stopped())
        {
            return 0;
        }
        pTransfer->lastActivity = Clock::now();
        const std::string_view line(pBuffer, nBytes);
        if (pTransfer->bHeadDone)
        {
            return nBytes; // trailers after the final head are not read
        }
        if (pTransfer->bAwaitingStatus)
        {
            pTransfer->bAwaitingStatus = false;
            pTransfer->StartResponse(line);
        }
        else if (line.empty() || line[0] == '\r' || line[0] == '\n')
        {
            // The empty line that ends the head, where libcurl ends it.
            pTransfer->bAwaitingStatus = true;
            if (!pTransfer->EndHead())
            {
                return 0;
            }
        }
        else
        {
            pTransfer->ReadField(line);
        }
        return nBytes;
    }
    catch (...)
    {
        return 0;
    }
}

size_t OnBodyData(char* pData, size_t nSize, size_t nItems, void* pUser)
{
    auto* pTransfer = static_cast<CTransfer*>(pUser);
    const std::size_t nBytes = nSize * nItems;
    try
    {
        if (pTransfer->Stopped())
        {
            return 0;
        }
        pTransfer->lastActivity = Clock::now();
        if (!pTransfer->bHeadDone)
        {
            return nBytes; // the body of a redirect
        }
        if (pTransfer->bBodyComplete)
        {
            return 0; // more than Content-Length announced: the resource ends at the announced length
        }
        const uint64_t nRemaining = pTransfer->nLength - pTransfer->nReceived;
        const std::size_t nTake = nBytes < nRemaining ? nBytes : static_cast<std::size_t>(nRemaining);
        if (!pTransfer->pReceiver->OnBody(pData, nTake))
        {
            return 0;
        }
        // The run's bandwidth limit: a wait here is the limit's, not a stall, and not the server's slowness.
        const Clock::time_point paceStart = Clock::now();
        if (!PaceReceivedBody(pTransfer->nReceived == 0 ? pTransfer->nLength : 0, nTake, pTransfer->stop))
        {
            return 0;
        }
        pTransfer->lastActivity = Clock::now();
        pTransfer->pacedInWindow += pTransfer->lastActivity - paceStart;
        pTransfer->nReceived += nTake;
        if (pTransfer->nReceived == pTransfer->nLength)
        {
            pTransfer->bBodyComplete = true;
        }
        return nTake == nBytes ? nBytes : 0;
    }
    catch (...)
    {
        return 0;
    }
}

int OnProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* pTransfer = static_cast<CTransfer*>(pUser);
    if (pTransfer->Stopped())
    {
        return 1;
    }
    return pTransfer->WithinDeadlines(Clock::now()) ? 0 : 1;
}

struct CurlListDeleter
{
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

bool Append(std::unique_ptr<curl_slist, CurlListDeleter>& list, const std::string& strHeader)
{
    curl_slist* pNew = curl_slist_append(list.get(), strHeader.c_str());
    if (pNew == nullptr)
    {
        return false;
    }
    list.release();
    list.reset(pNew);
    return true;
}

} // namespace

EHttpGetResult HttpGet(const CHttpGetRequest& request, CHttpReceiver& receiver)
{
    CTransfer transfer;
    transfer.pReceiver = &receiver;
    transfer.stop = request.stop;
    transfer.stallTimeout = std::chrono::milliseconds(TransferStallTimeoutMs());
    transfer.headTimeout = std::chrono::milliseconds(TransferHeadTimeoutMs());
    transfer.rateWindow = std::chrono::milliseconds(TransferRateWindowMs());
    transfer.nMinRate = static_cast<uint64_t>(TransferMinBytesPerSecond());
    if (transfer.Stopped())
    {
        return EHttpGetResult::Failed;
    }

    // A handle on the share, with the connections it keeps open: libcurl sends this request over one of them
    // when it leads to the same host and port and is still alive, else it connects anew. libcurl closes the
    // connection of a transfer that ended before its response did (a stop, a stall, a short body, a receiver
    // that declined; over HTTP/2 it resets the stream instead), so no rest of that response reaches the next.
    CSharedCurlHandle curl;
    if (curl.Get() == nullptr)
    {
        return EHttpGetResult::Failed;
    }
    // The server's own answer, never a cache's copy.
    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    if (!Append(headers, "Cache-Control: no-cache") || !Append(headers, "Pragma: no-cache") ||
        (!request.strRange.empty() && !Append(headers, "Range: " + request.strRange)) ||
        (!request.strIfRange.empty() && !Append(headers, "If-Range: " + request.strIfRange)))
    {
        return EHttpGetResult::Failed;
    }
    const std::string strUrl = NormaliseTransferUrl(request.strUrl);
    const long nStallSeconds = (TransferStallTimeoutMs() + 999) / 1000;
    const long nConnectMs = request.nConnectTimeoutCapMs > 0
                                ? std::min(TransferConnectTimeoutMs(), request.nConnectTimeoutCapMs)
                                : TransferConnectTimeoutMs();

    CURL* h = curl.Get();
    bool bSet = curl_easy_setopt(h, CURLOPT_URL, strUrl.c_str()) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http") == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    // The user agent of every request: the application name.
    bSet = bSet && curl_easy_setopt(h, CURLOPT_USERAGENT, ApplicationName().c_str()) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, nConnectMs) == CURLE_OK;
    // The shared connection cache keeps this many idle connections; libcurl's default (5) is fewer than the
    // transfers an update run has in flight, and each connection closed beyond it costs a new one.
    bSet = bSet && curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 32L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, nStallSeconds) == CURLE_OK;
    if (request.nBufferSize != 0)
    {
        bSet = bSet && curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.nBufferSize)) == CURLE_OK;
    }
    bSet = bSet && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBodyData) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK;
    bSet = bSet && curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    if (!bSet)
    {
        return EHttpGetResult::Failed;
    }

    const CURLcode rc = curl_easy_perform(h);
    if (request.pFault != nullptr)
    {
        request.pFault->bTooSlow = transfer.bTooSlow || (rc == CURLE_OPERATION_TIMEDOUT && transfer.bHeadDone);
        request.pFault->bConnectionLost = rc == CURLE_COULDNT_CONNECT || rc == CURLE_RECV_ERROR ||
                                          rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING ||
                                          (rc == CURLE_PARTIAL_FILE && !transfer.bTooSlow);
    }
    if (transfer.bEndedAtHead)
    {
        return EHttpGetResult::EndedAtHead;
    }
    // A body cut at its announced length ends libcurl's transfer with a write error, yet it is whole.
    if (transfer.bHeadDone && transfer.bBodyComplete && (rc == CURLE_OK || rc == CURLE_WRITE_ERROR))
    {
        return EHttpGetResult::Complete;
    }
    return EHttpGetResult::Failed;
}
