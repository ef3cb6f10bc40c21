#include "update/net/http_get.h"

#include "update/files/program_name.h"
#include "update/files/utf16.h"
#include "update/net/http_exchange.h"
#include "update/net/http_head.h"
#include "update/net/http_timeouts.h"
#include "update/net/http_transfer_url.h"
#include "update/net/proxy_environment.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// One HTTP GET over WinHTTP, the Windows build's HttpGet. WinHTTP carries the bytes; the project reads them:
// the raw head of the final response goes through the head reader every build shares (http_head.h), and the
// body is asked for in pieces that never reach past Content-Length and counted by CHttpExchange. WinHTTP's own
// framing is not relied on: measured under wine, it takes the first of two conflicting Content-Lengths, reads
// past Content-Length, and ends a body cut short as if it were whole.
//
// WinHTTP runs asynchronously here, so that the thread of the GET waits for each step in a wait it bounds
// itself: it wakes for a stop request at once and for the transfer's deadlines when they pass, and then closes
// the request, which ends whatever WinHTTP was doing with it. What the WinHTTP callback shares with that thread
// lives in a CRequestState both own, so that a callback arriving after the GET has returned finds it alive.
//
// Proxies: when the environment names one for the URL's scheme (http_proxy, https_proxy, all_proxy, no_proxy,
// read as libcurl reads them on Linux), it decides alone; otherwise the player's system settings do (the
// Internet Options of the current user: automatic detection, a PAC script, or a named proxy with its bypass
// list). Certificates for https are checked by WinHTTP against the Windows certificate store.

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultPiece = 16384;
constexpr DWORD kMaxRedirects = 5;

// Header bytes as WinHTTP's UTF-16 carries them, one byte a character (ISO 8859-1), and back.
std::wstring WidenBytes(const std::string& strText)
{
    std::wstring result;
    result.reserve(strText.size());
    for (const char c : strText)
    {
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string NarrowBytes(const wchar_t* pText, std::size_t nLength)
{
    std::string result;
    result.reserve(nLength);
    for (std::size_t i = 0; i < nLength; ++i)
    {
        result.push_back(pText[i] < 0x100 ? static_cast<char>(pText[i]) : '?');
    }
    return result;
}

std::optional<std::string> GetEnvironment(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? std::optional<std::string>(pszValue) : std::nullopt;
}

// How one request reaches its server: directly, or through the named proxy with its bypass list.
struct CProxyChoice
{
    bool bNamed = false;
    std::wstring strProxy;
    std::wstring strBypass;
};

void FreeGlobal(LPWSTR pszText)
{
    if (pszText != nullptr)
    {
        GlobalFree(pszText);
    }
}

// The process-wide WinHTTP state: an asynchronous session for each way of reaching servers (directly, or through
// one proxy; a run has one), whose connection pool every transfer going that way shares, so that a run's requests
// to one mirror go over the connections earlier ones left open; one connection handle per session, host and
// port; the system's proxy settings, read once, and what automatic proxy detection found for each server. Made on
// first use and never closed, as a transfer may still run on another thread while the process exits. (The proxy
// is the session's, not the request's: wine's WinHTTP ignores a request's WINHTTP_OPTION_PROXY.)
class CWinHttpSession
{
public:
    CWinHttpSession()
    {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (WinHttpGetIEProxyConfigForCurrentUser(&config))
        {
            m_bAutoDetect = config.fAutoDetect != FALSE;
            m_strAutoConfigUrl = config.lpszAutoConfigUrl != nullptr ? config.lpszAutoConfigUrl : L"";
            m_staticProxy.bNamed = config.lpszProxy != nullptr && config.lpszProxy[0] != L'\0';
            m_staticProxy.strProxy = m_staticProxy.bNamed ? config.lpszProxy : L"";
            m_staticProxy.strBypass =
                m_staticProxy.bNamed && config.lpszProxyBypass != nullptr ? config.lpszProxyBypass : L"";
            FreeGlobal(config.lpszAutoConfigUrl);
            FreeGlobal(config.lpszProxy);
            FreeGlobal(config.lpszProxyBypass);
        }
    }

    // The connection handle for host and port, reached as proxy says; null when WinHTTP cannot make one. Any
    // thread.
    HINTERNET Connect(const CProxyChoice& proxy, const std::wstring& strHost, INTERNET_PORT nPort)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const CRoute route{proxy.bNamed, proxy.strProxy, proxy.strBypass};
        HINTERNET& hSession = m_sessions[route];
        if (hSession == nullptr)
        {
            const std::wstring strAgent = WideFromUtf8(ApplicationName());
            hSession = WinHttpOpen(
                strAgent.c_str(), proxy.bNamed ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                proxy.bNamed ? proxy.strProxy.c_str() : WINHTTP_NO_PROXY_NAME,
                proxy.bNamed && !proxy.strBypass.empty() ? proxy.strBypass.c_str() : WINHTTP_NO_PROXY_BYPASS,
                WINHTTP_FLAG_ASYNC);
            if (hSession == nullptr)
            {
                m_sessions.erase(route);
                return nullptr;
            }
        }
        HINTERNET& hConnect = m_connections[{hSession, strHost, nPort}];
        if (hConnect == nullptr)
        {
            hConnect = WinHttpConnect(hSession, strHost.c_str(), nPort, 0);
        }
        return hConnect;
    }

    // The system's choice for a URL of scheme://host:port. Any thread.
    CProxyChoice SystemProxy(const std::wstring& strUrl, const std::wstring& strServer)
    {
        if (!m_bAutoDetect && m_strAutoConfigUrl.empty())
        {
            return m_staticProxy;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (const auto it = m_detected.find(strServer); it != m_detected.end())
            {
                return it->second;
            }
        }
        const CProxyChoice choice = DetectProxy(strUrl);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_detected.emplace(strServer, choice).first->second;
    }

private:
    // Automatic detection (WPAD) or the configured PAC script; where neither answers, the named proxy.
    CProxyChoice DetectProxy(const std::wstring& strUrl)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_hResolver == nullptr)
            {
                // A session of its own: WinHttpGetProxyForUrl runs synchronously. Fetching the script is bounded
                // like a transfer's connection.
                m_hResolver =
                    WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
                const int nWait = static_cast<int>(kDefaultConnectTimeoutMs);
                if (m_hResolver != nullptr)
                {
                    WinHttpSetTimeouts(m_hResolver, nWait, nWait, nWait, nWait);
                }
            }
        }
        const bool bAutoDetect = m_bAutoDetect && !m_bNothingDetected.load();
        if (!bAutoDetect && m_strAutoConfigUrl.empty())
        {
            return m_staticProxy;
        }
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (bAutoDetect)
        {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        if (!m_strAutoConfigUrl.empty())
        {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = m_strAutoConfigUrl.c_str();
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (m_hResolver == nullptr || !WinHttpGetProxyForUrl(m_hResolver, strUrl.c_str(), &options, &info))
        {
            // A network without a proxy script to detect stays so for the run: the search, which can take
            // seconds, is not repeated for every server.
            if (GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED)
            {
                m_bNothingDetected.store(true);
            }
            return m_staticProxy;
        }
        CProxyChoice choice;
        choice.bNamed = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr;
        choice.strProxy = choice.bNamed ? info.lpszProxy : L"";
        choice.strBypass = choice.bNamed && info.lpszProxyBypass != nullptr ? info.lpszProxyBypass : L"";
        FreeGlobal(info.lpszProxy);
        FreeGlobal(info.lpszProxyBypass);
        return choice;
    }

    using CRoute = std::tuple<bool, std::wstring, std::wstring>; // named, proxy, bypass
    std::map<CRoute, HINTERNET> m_sessions;
    HINTERNET m_hResolver = nullptr;
    bool m_bAutoDetect = false;
    std::atomic<bool> m_bNothingDetected{false};
    std::wstring m_strAutoConfigUrl;
    CProxyChoice m_staticProxy;
    std::mutex m_mutex;
    std::map<std::tuple<HINTERNET, std::wstring, INTERNET_PORT>, HINTERNET> m_connections;
    std::map<std::wstring, CProxyChoice> m_detected;
};

CWinHttpSession& Session()
{
    static CWinHttpSession* const pSession = new CWinHttpSession();
    return *pSession;
}

// What the WinHTTP callback and the thread of the GET share. Owned by both: the GET lets go when it has closed
// the request, the callback when WinHTTP reports the request handle closing (its last call for it).
struct CRequestState
{
    std::mutex mutex;
    std::condition_variable wake;
    bool bDone = false; // the step begun last has completed
    DWORD nError = 0;   // and failed with this
    DWORD nRead = 0;    // the bytes its read brought, or that are there to be read
    bool bSent = false; // the request went out on a connection
    std::vector<char> buffer;
    std::atomic<int> nOwners{2};

    void Release()
    {
        if (nOwners.fetch_sub(1) == 1)
        {
            delete this;
        }
    }

    // Before each asynchronous step.
    void Begin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bDone = false;
        nError = 0;
        nRead = 0;
    }
};

void CALLBACK OnRequestStatus(HINTERNET, DWORD_PTR nContext, DWORD nStatus, LPVOID pInfo, DWORD nInfoLength)
{
    auto* pState = reinterpret_cast<CRequestState*>(nContext);
    if (pState == nullptr)
    {
        return;
    }
    if (nStatus == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING)
    {
        pState->Release();
        return;
    }
    std::lock_guard<std::mutex> lock(pState->mutex);
    switch (nStatus)
    {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        pState->bSent = true;
        return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        pState->bSent = true;
        pState->bDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        pState->nRead = pInfo != nullptr ? *static_cast<DWORD*>(pInfo) : 0;
        pState->bDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        pState->nRead = nInfoLength;
        pState->bDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        pState->nError =
            pInfo != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(pInfo)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        if (pState->nError == 0)
        {
            pState->nError = ERROR_WINHTTP_INTERNAL_ERROR;
        }
        pState->bDone = true;
        break;
    default:
        return;
    }
    pState->wake.notify_all();
}

// How a wait for a step ended.
enum class EWait
{
    Done,           // the step completed (it may have failed: CRequestState::nError)
    Stopped,        // a stop was requested
    TooSlow,        // the transfer missed a deadline
    ConnectTimeout, // no connection within the connect timeout
};

// The request handle and its share of the state, closed and let go together.
class CRequest
{
public:
    CRequest() : m_pState(new CRequestState()) {}
    ~CRequest()
    {
        if (m_hRequest != nullptr)
        {
            WinHttpCloseHandle(m_hRequest);
        }
        // Without the callback in place no closing is reported, and nothing else holds the state.
        if (!m_bCallback)
        {
            m_pState->Release();
        }
        m_pState->Release();
    }
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

    CRequestState& State() { return *m_pState; }
    HINTERNET Handle() const { return m_hRequest; }

    bool Open(HINTERNET hConnect, const std::wstring& strPath, bool bSecure)
    {
        const DWORD nFlags =
            WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (bSecure ? WINHTTP_FLAG_SECURE : 0);
        m_hRequest = WinHttpOpenRequest(hConnect, L"GET", strPath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, nFlags);
        if (m_hRequest == nullptr)
        {
            return false;
        }
        DWORD_PTR nContext = reinterpret_cast<DWORD_PTR>(m_pState);
        if (!WinHttpSetOption(m_hRequest, WINHTTP_OPTION_CONTEXT_VALUE, &nContext, sizeof(nContext)))
        {
            return false;
        }
        if (WinHttpSetStatusCallback(m_hRequest, OnRequestStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK)
        {
            return false;
        }
        m_bCallback = true;
        return true;
    }

    // Waits for the step begun last, bounded by the stop request, the transfer's deadlines and, until the
    // request went out, the connect timeout.
    EWait Wait(CHttpExchange& exchange, Clock::time_point connectBy, const std::stop_token& stop)
    {
        CRequestState& state = *m_pState;
        // Made before the lock is taken: for a stop already requested it runs at once, on this thread.
        std::stop_callback wakeOnStop(stop,
                                      [&state]
                                      {
                                          std::lock_guard<std::mutex> stopLock(state.mutex);
                                          state.wake.notify_all();
                                      });
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.bDone)
        {
            if (stop.stop_requested())
            {
                return EWait::Stopped;
            }
            const Clock::time_point now = Clock::now();
            if (!exchange.WithinDeadlines(now))
            {
                return EWait::TooSlow;
            }
            if (!state.bSent && now >= connectBy)
            {
                return EWait::ConnectTimeout;
            }
            state.wake.wait_until(lock,
                                  state.bSent ? exchange.NextDeadline() : std::min(exchange.NextDeadline(), connectBy));
        }
        return EWait::Done;
    }

private:
    CRequestState* m_pState;
    HINTERNET m_hRequest = nullptr;
    bool m_bCallback = false;
};

// The pieces of a URL WinHTTP asks for separately.
struct CUrlParts
{
    std::wstring strHost;
    INTERNET_PORT nPort = 0;
    bool bSecure = false;
    std::wstring strPath; // with the query, when there is one
};

bool SplitUrl(const std::wstring& strUrl, CUrlParts& parts)
{
    URL_COMPONENTS components{};
    components.dwStructSize = sizeof(components);
    components.dwHostNameLength = static_cast<DWORD>(-1);
    components.dwUrlPathLength = static_cast<DWORD>(-1);
    components.dwExtraInfoLength = static_cast<DWORD>(-1);
    components.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(strUrl.c_str(), static_cast<DWORD>(strUrl.size()), 0, &components) ||
        (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) ||
        components.dwHostNameLength == 0)
    {
        return false;
    }
    parts.strHost.assign(components.lpszHostName, components.dwHostNameLength);
    parts.nPort = components.nPort;
    parts.bSecure = components.nScheme == INTERNET_SCHEME_HTTPS;
    parts.strPath.assign(components.lpszUrlPath, components.dwUrlPathLength);
    if (components.lpszExtraInfo != nullptr)
    {
        parts.strPath.append(components.lpszExtraInfo, components.dwExtraInfoLength);
    }
    if (parts.strPath.empty())
    {
        parts.strPath = L"/";
    }
    return true;
}

CProxyChoice ProxyFor(const std::string& strUrl, const CUrlParts& parts)
{
    const std::string strHost = NarrowBytes(parts.strHost.c_str(), parts.strHost.size());
    if (const auto env = ProxyFromEnvironment(parts.bSecure ? "https" : "http", strHost, GetEnvironment))
    {
        CProxyChoice choice;
        choice.bNamed = !env->bDirect;
        choice.strProxy = WideFromUtf8(env->strProxy);
        return choice;
    }
    const std::wstring strServer =
        (parts.bSecure ? L"https://" : L"http://") + parts.strHost + L":" + std::to_wstring(parts.nPort);
    return Session().SystemProxy(WideFromUtf8(strUrl), strServer);
}

// Every option of one request; false when WinHTTP refused one.
bool SetOptions(HINTERNET hRequest, long nConnectMs)
{
    // WinHTTP's own waits back up the GET's (CHttpExchange), a little later, so that a deadline missed is told as
    // the GET's: connecting, each send and receive, and the head (without WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
    // wine's receive timeout does not cover the wait for the head).
    constexpr long kMargin = 500;
    const int nConnect = static_cast<int>(nConnectMs + kMargin);
    const int nStall = static_cast<int>(TransferStallTimeoutMs() + kMargin);
    bool bSet = WinHttpSetTimeouts(hRequest, nConnect, nConnect, nStall, nStall) != FALSE;
    DWORD nHeadMs = static_cast<DWORD>(TransferHeadTimeoutMs() + kMargin);
    bSet = bSet && WinHttpSetOption(hRequest, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &nHeadMs, sizeof(nHeadMs));
    // Redirects are followed by HttpGet itself, which reads every head (wine's WinHTTP fails on a redirect
    // without a Location instead of handing it over as the answer).
    DWORD nPolicy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    bSet = bSet && WinHttpSetOption(hRequest, WINHTTP_OPTION_REDIRECT_POLICY, &nPolicy, sizeof(nPolicy));
    DWORD nDisabled = WINHTTP_DISABLE_COOKIES;
    bSet = bSet && WinHttpSetOption(hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &nDisabled, sizeof(nDisabled));
    return bSet;
}

// The request's own header lines: the server's answer, never a cache's copy, and the range asked for.
std::wstring RequestHeaders(const CHttpGetRequest& request)
{
    std::string strHeaders = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    if (!request.strRange.empty())
    {
        strHeaders += "Range: " + request.strRange + "\r\n";
    }
    if (!request.strIfRange.empty())
    {
        strHeaders += "If-Range: " + request.strIfRange + "\r\n";
    }
    return WidenBytes(strHeaders);
}

// The raw head of the final response, as WinHTTP received it.
std::optional<std::string> RawHead(HINTERNET hRequest)
{
    DWORD nBytes = 0;
    WinHttpQueryHeaders(hRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &nBytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || nBytes == 0)
    {
        return std::nullopt;
    }
    std::vector<wchar_t> buffer(nBytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(hRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(),
                             &nBytes, WINHTTP_NO_HEADER_INDEX))
    {
        return std::nullopt;
    }
    return NarrowBytes(buffer.data(), nBytes / sizeof(wchar_t));
}

// Wine reports some failures of the connection by the socket's error (WSAE...) rather than WinHTTP's own.
bool IsConnectionLoss(DWORD nError)
{
    return nError == ERROR_WINHTTP_CANNOT_CONNECT || nError == ERROR_WINHTTP_CONNECTION_ERROR ||
           nError == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || nError == WSAECONNRESET || nError == WSAECONNABORTED ||
           nError == WSAECONNREFUSED;
}

bool IsTimeout(DWORD nError)
{
    return nError == ERROR_WINHTTP_TIMEOUT || nError == WSAETIMEDOUT;
}

// A server certificate the system does not trust, for whatever reason it names.
bool IsCertificateFailure(DWORD nError)
{
    switch (nError)
    {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return true;
    default:
        return false;
    }
}

// Whether a failure before the request went out was the named proxy's: it was not found, refused the
// connection or did not take it in time.
bool IsUnreachable(DWORD nError)
{
    return nError == ERROR_WINHTTP_CANNOT_CONNECT || nError == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
           nError == WSAECONNREFUSED || IsTimeout(nError);
}

// Where a redirect leads: its Location read against the URL that was asked for.
std::string ResolveLocation(const std::string& strBase, const std::string& strLocation)
{
    std::string strTarget;
    for (const char c : strLocation)
    {
        // Bytes that may not stand in a URL as they are; everything else, '%' included, is kept as sent.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
        {
            static constexpr char kHex[] = "0123456789ABCDEF";
            strTarget += '%';
            strTarget += kHex[static_cast<unsigned char>(c) >> 4];
            strTarget += kHex[static_cast<unsigned char>(c) & 0xF];
        }
        else
        {
            strTarget += c;
        }
    }
    const std::size_t nScheme = strBase.find("://");
    const std::size_t nPathStart = strBase.find('/', nScheme + 3);
    const std::size_t nColon = strTarget.find(':');
    if (nColon != std::string::npos && strTarget.compare(nColon, 3, "://") == 0 &&
        strTarget.find_first_of("/?#") > nColon)
    {
        return strTarget; // absolute
    }
    if (strTarget.starts_with("//"))
    {
        return strBase.substr(0, nScheme + 1) + strTarget;
    }
    const std::string strOrigin = strBase.substr(0, nPathStart);
    if (strTarget.starts_with("/"))
    {
        return strOrigin + strTarget;
    }
    const std::string strPath = nPathStart == std::string::npos ? "/" : strBase.substr(nPathStart);
    return strOrigin + strPath.substr(0, strPath.rfind('/') + 1) + strTarget;
}

// Everything one GET needs across its requests (one, and one more for each redirect).
struct CGet
{
    const CHttpGetRequest& request;
    CHttpExchange& exchange;
    CHttpGetFault& fault;
    long nConnectMs = 0;
};

// How one request of a GET ended.
enum class EStep
{
    Ended,      // with the GET's result
    Redirected, // to strUrl, changed in place
};

EStep RunRequest(CGet& get, std::string& strUrl, bool bFirst, EHttpGetResult& result)
{
    result = EHttpGetResult::Failed;
    CUrlParts parts;
    if (!SplitUrl(WideFromUtf8(strUrl), parts))
    {
        return EStep::Ended;
    }
    const CProxyChoice proxy = ProxyFor(strUrl, parts);
    if (bFirst)
    {
        get.exchange.Restart(); // the time a proxy script took is not the server's
    }
    HINTERNET hConnect = Session().Connect(proxy, parts.strHost, parts.nPort);
    CRequest request;
    if (hConnect == nullptr || !request.Open(hConnect, parts.strPath, parts.bSecure) ||
        !SetOptions(request.Handle(), get.nConnectMs))
    {
        return EStep::Ended;
    }
    // Closing the request (on leaving) ends what WinHTTP still does for it, and a connection whose response was
    // not read to its end is not kept for the next request. (Wine keeps such a socket open until the receive its
    // WinHTTP waits in ends, at the latest at the timeouts SetOptions gives; the GET has returned long before.)
    CRequestState& state = request.State();
    HINTERNET h = request.Handle();
    const Clock::time_point connectBy = Clock::now() + std::chrono::milliseconds(get.nConnectMs);
    CHttpExchange& exchange = get.exchange;
    // What a failure was, beyond a lost connection: a certificate, the TLS handshake, or the proxy this request
    // goes through.
    auto name = [&](DWORD nError, bool bSent)
    {
        if (IsCertificateFailure(nError))
        {
            get.fault.eFault = ETransferFault::UntrustedCertificate;
        }
        else if (nError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        {
            // Wine's WinHTTP reports a certificate it does not trust this way too.
            get.fault.eFault = ETransferFault::SecureChannel;
        }
        else if (proxy.bNamed && !bSent && IsUnreachable(nError))
        {
            get.fault.eFault = ETransferFault::ProxyUnreachable;
            get.fault.strFaultWhat = NarrowBytes(proxy.strProxy.c_str(), proxy.strProxy.size());
        }
    };
    // Whether a wait, and the step it waited for, ended well; fills fault when not.
    auto waited = [&](BOOL bBegun)
    {
        if (!bBegun)
        {
            const DWORD nError = GetLastError();
            get.fault.bConnectionLost = IsConnectionLoss(nError);
            name(nError, false);
            return false;
        }
        const EWait wait = request.Wait(exchange, connectBy, get.request.stop);
        if (wait == EWait::TooSlow)
        {
            get.fault.bTooSlow = true;
        }
        if (wait == EWait::ConnectTimeout)
        {
            name(ERROR_WINHTTP_TIMEOUT, false);
        }
        if (wait != EWait::Done)
        {
            return false;
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.nError != 0)
        {
            get.fault.bTooSlow = IsTimeout(state.nError) && state.bSent;
            get.fault.bConnectionLost = IsConnectionLoss(state.nError);
            name(state.nError, state.bSent);
            return false;
        }
        return true;
    };

    const std::wstring strHeaders = RequestHeaders(get.request);
    state.Begin();
    if (!waited(WinHttpSendRequest(h, strHeaders.c_str(), static_cast<DWORD>(strHeaders.size()),
                                   WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(&state))))
    {
        return EStep::Ended;
    }
    state.Begin();
    if (!waited(WinHttpReceiveResponse(h, nullptr)))
    {
        return EStep::Ended;
    }
    exchange.Touch();
    const std::optional<std::string> raw = RawHead(h);
    if (!raw || exchange.Stopped())
    {
        return EStep::Ended;
    }
    const CHttpHeadReader head = ReadResponseHead(*raw);
    if (head.IsInterim())
    {
        if (head.Head().nStatus < 200)
        {
            return EStep::Ended; // WinHTTP hands over no 1xx; an odd one ends the GET
        }
        strUrl = ResolveLocation(strUrl, head.Location());
        return EStep::Redirected;
    }
    if (!exchange.OnFinalHead(head.Head()))
    {
        result = exchange.EndedAtHead() ? EHttpGetResult::EndedAtHead : EHttpGetResult::Failed;
        return EStep::Ended;
    }
    const std::size_t nPiece = get.request.nBufferSize != 0 ? get.request.nBufferSize : kDefaultPiece;
    state.buffer.resize(nPiece);
    while (!exchange.BodyComplete())
    {
        // What has arrived, then at most a piece of it, and never more than the rest of Content-Length: WinHTTP
        // would read on, and a read of more than has arrived waits for all of it under wine.
        state.Begin();
        if (!waited(WinHttpQueryDataAvailable(h, nullptr)))
        {
            return EStep::Ended;
        }
        DWORD nAvailable = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            nAvailable = state.nRead;
        }
        if (nAvailable == 0)
        {
            get.fault.bConnectionLost = true; // the body ended before its Content-Length
            return EStep::Ended;
        }
        const auto nAsk =
            static_cast<DWORD>(std::min<uint64_t>(std::min<uint64_t>(nPiece, nAvailable), exchange.Remaining()));
        state.Begin();
        if (!waited(WinHttpReadData(h, state.buffer.data(), nAsk, nullptr)))
        {
            return EStep::Ended;
        }
        DWORD nRead = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            nRead = state.nRead;
        }
        if (nRead == 0)
        {
            get.fault.bConnectionLost = true;
            return EStep::Ended;
        }
        exchange.Touch();
        std::size_t nTaken = 0;
        if (exchange.Stopped() || !exchange.TakeBody(state.buffer.data(), nRead, nTaken))
        {
            return EStep::Ended;
        }
    }
    result = EHttpGetResult::Complete;
    return EStep::Ended;
}

} // namespace

EHttpGetResult HttpGet(const CHttpGetRequest& request, CHttpReceiver& receiver)
{
    CHttpGetFault fault;
    EHttpGetResult result = EHttpGetResult::Failed;
    try
    {
        CHttpExchange exchange(receiver, request.stop);
        if (exchange.Stopped())
        {
            return EHttpGetResult::Failed;
        }
        std::string strUrl = NormaliseTransferUrl(request.strUrl);
        if (strUrl.find("://") == std::string::npos)
        {
            strUrl = "http://" + strUrl; // a bare host/path, as libcurl takes it
        }
        if (!request.strQuery.empty())
        {
            strUrl += "?" + request.strQuery;
        }
        CGet get{request, exchange, fault};
        get.nConnectMs = request.nConnectTimeoutCapMs > 0
                             ? std::min(TransferConnectTimeoutMs(), request.nConnectTimeoutCapMs)
                             : TransferConnectTimeoutMs();
        // Redirects are followed as the libcurl build follows them: between http and https either way, five
        // at most.
        EStep step = EStep::Ended;
        for (DWORD nRequests = 0; nRequests <= kMaxRedirects; ++nRequests)
        {
            step = RunRequest(get, strUrl, nRequests == 0, result);
            if (step == EStep::Ended)
            {
                break;
            }
        }
        if (step == EStep::Redirected)
        {
            fault.eFault = ETransferFault::RedirectLoop; // one redirect more than a transfer follows
        }
        fault.bTooSlow = fault.bTooSlow || exchange.TooSlow();
    }
    catch (...)
    {
        result = EHttpGetResult::Failed;
    }
    if (request.pFault != nullptr)
    {
        *request.pFault = fault;
    }
    return result;
}
