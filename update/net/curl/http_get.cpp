#include "update/net/http_get.h"

#include "update/files/program_name.h"
#include "update/net/curl/curl_share.h"
#include "update/net/http_exchange.h"
#include "update/net/http_head.h"
#include "update/net/http_timeouts.h"
#include "update/net/http_transfer.h"
#include "update/net/http_transfer_url.h"
#include "update/net/proxy_environment.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <string_view>

namespace
{

// Everything the callbacks share during one perform.
struct CTransfer
{
    explicit CTransfer(CHttpReceiver& receiver, std::stop_token stop) : exchange(receiver, std::move(stop)) {}

    CHttpExchange exchange;
    // The response whose head is being read; made anew after every interim one (redirects, 1xx).
    CHttpHeadReader head;
};

size_t OnHeaderLine(char* pBuffer, size_t nSize, size_t nItems, void* pUser)
{
    auto* pTransfer = static_cast<CTransfer*>(pUser);
    CHttpExchange& exchange = pTransfer->exchange;
    const std::size_t nBytes = nSize * nItems;
    try
    {
        if (exchange.Stopped())
        {
            return 0;
        }
        exchange.Touch();
        if (exchange.HeadDone())
        {
            return nBytes; // trailers after the final head are not read
        }
        if (pTransfer->head.ReadLine(std::string_view(pBuffer, nBytes)))
        {
            if (pTransfer->head.IsInterim())
            {
                pTransfer->head = CHttpHeadReader{}; // libcurl goes on to the next response
            }
            else if (!exchange.OnFinalHead(pTransfer->head.Head()))
            {
                return 0;
            }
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
    CHttpExchange& exchange = static_cast<CTransfer*>(pUser)->exchange;
    const std::size_t nBytes = nSize * nItems;
    try
    {
        if (exchange.Stopped())
        {
            return 0;
        }
        exchange.Touch();
        if (!exchange.HeadDone())
        {
            return nBytes; // the body of a redirect
        }
        if (exchange.BodyComplete())
        {
            return 0; // more than Content-Length announced: the resource ends at the announced length
        }
        std::size_t nTaken = 0;
        if (!exchange.TakeBody(pData, nBytes, nTaken))
        {
            return 0;
        }
        return nTaken == nBytes ? nBytes : 0;
    }
    catch (...)
    {
        return 0;
    }
}

int OnProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    CHttpExchange& exchange = static_cast<CTransfer*>(pUser)->exchange;
    if (exchange.Stopped())
    {
        return 1;
    }
    return exchange.WithinDeadlines(std::chrono::steady_clock::now()) ? 0 : 1;
}

std::optional<std::string> GetEnvironment(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? std::optional<std::string>(pszValue) : std::nullopt;
}

// What a transfer that ended before any head came met, when it is more than a lost connection: a certificate
// that did not verify, a TLS handshake that failed, a redirect loop, or a proxy (as libcurl took it from the
// environment) that could not be reached, which would otherwise read as the mirror refusing or not answering.
void NameFault(CURL* h, CURLcode rc, const std::string& strUrl, CHttpGetFault& fault)
{
    if (rc == CURLE_PEER_FAILED_VERIFICATION)
    {
        fault.eFault = ETransferFault::UntrustedCertificate;
        return;
    }
    if (rc == CURLE_SSL_CONNECT_ERROR)
    {
        fault.eFault = ETransferFault::SecureChannel;
        return;
    }
    if (rc == CURLE_TOO_MANY_REDIRECTS)
    {
        fault.eFault = ETransferFault::RedirectLoop;
        return;
    }
    if (rc != CURLE_COULDNT_CONNECT && rc != CURLE_COULDNT_RESOLVE_PROXY && rc != CURLE_OPERATION_TIMEDOUT)
    {
        return;
    }
    // The request that failed: the last redirect's target, when one was followed.
    char* pszEffective = nullptr;
    std::string strTarget = strUrl;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &pszEffective) == CURLE_OK && pszEffective != nullptr)
    {
        strTarget = pszEffective;
    }
    long nConnectCode = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &nConnectCode);
    curl_off_t nConnectedUs = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &nConnectedUs);
    if (rc == CURLE_OPERATION_TIMEDOUT && nConnectedUs != 0)
    {
        return; // connected: the wait was for an answer, which is the deadline's to name
    }
    const std::size_t nScheme = strTarget.find("://");
    const std::string_view scheme =
        nScheme == std::string::npos ? "http" : std::string_view(strTarget).substr(0, nScheme);
    std::string_view host = std::string_view(strTarget).substr(nScheme == std::string::npos ? 0 : nScheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (host.starts_with('['))
    {
        host = host.substr(1, host.find(']') - 1);
    }
    else
    {
        host = host.substr(0, host.find(':'));
    }
    const std::optional<CEnvironmentProxy> proxy = ProxyFromEnvironment(scheme, host, GetEnvironment);
    // A proxy that answered the tunnel's CONNECT was reached: what failed lies behind it.
    if (proxy && !proxy->bDirect && nConnectCode == 0)
    {
        fault.eFault = ETransferFault::ProxyUnreachable;
        fault.strFaultWhat = proxy->strProxy;
    }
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
    CTransfer transfer(receiver, request.stop);
    if (transfer.exchange.Stopped())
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
    const std::string strUrl =
        NormaliseTransferUrl(request.strUrl) + (request.strQuery.empty() ? std::string() : "?" + request.strQuery);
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
        request.pFault->bTooSlow =
            transfer.exchange.TooSlow() || (rc == CURLE_OPERATION_TIMEDOUT && transfer.exchange.HeadDone());
        request.pFault->bConnectionLost = rc == CURLE_COULDNT_CONNECT || rc == CURLE_RECV_ERROR ||
                                          rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING ||
                                          (rc == CURLE_PARTIAL_FILE && !transfer.exchange.TooSlow());
        if (!transfer.exchange.HeadDone())
        {
            NameFault(h, rc, strUrl, *request.pFault);
        }
    }
    if (transfer.exchange.EndedAtHead())
    {
        return EHttpGetResult::EndedAtHead;
    }
    // A body cut at its announced length ends libcurl's transfer with a write error, yet it is whole.
    if (transfer.exchange.HeadDone() && transfer.exchange.BodyComplete() && (rc == CURLE_OK || rc == CURLE_WRITE_ERROR))
    {
        return EHttpGetResult::Complete;
    }
    return EHttpGetResult::Failed;
}
