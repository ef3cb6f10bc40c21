/*
 * Turns the record of a failed transfer into words for the error detail, and tells whether and how
 * long to wait before asking a busy mirror again. The functions depend on their arguments alone.
 * The detail is picked by a fixed order of tests, the most specific cause first, since several
 * fields of one record can be set together.
 */
#include "update/net/transfer_failure.h"

#include <algorithm>

namespace
{

std::string MebibytesText(uint64_t nBytes)
{
    // Tenths of a MiB, with half a MiB added before the shift to round to nearest: 1572864 bytes
    // give 16252928 >> 20 = 15, told as "1.5 MiB".
    const uint64_t nTenths = (nBytes * 10 + (1u << 19)) >> 20;
    return std::to_string(nTenths / 10) + "." + std::to_string(nTenths % 10) + " MiB";
}

} // namespace

std::string HttpStatusText(long nStatus)
{
    const char* pszReason = nullptr;
    switch (nStatus)
    {
    case 400:
        pszReason = "Bad Request";
        break;
    case 401:
        pszReason = "Unauthorized";
        break;
    case 403:
        pszReason = "Forbidden";
        break;
    case 404:
        pszReason = "Not Found";
        break;
    case 408:
        pszReason = "Request Timeout";
        break;
    case 410:
        pszReason = "Gone";
        break;
    case 416:
        pszReason = "Range Not Satisfiable";
        break;
    case 429:
        pszReason = "Too Many Requests";
        break;
    case 500:
        pszReason = "Internal Server Error";
        break;
    case 502:
        pszReason = "Bad Gateway";
        break;
    case 503:
        pszReason = "Service Unavailable";
        break;
    case 504:
        pszReason = "Gateway Timeout";
        break;
    default:
        break;
    }
    return pszReason != nullptr ? std::to_string(nStatus) + " " + pszReason : std::to_string(nStatus);
}

std::string TransferFailureDetail(const std::string& strName, const CDownloadInfo& info, uint64_t nMaxBytes)
{
    // Tested before the status, because an oversized resource can come with a plain 200. With
    // nMaxBytes 0 the cap is left out and the text reads "more than it may have".
    if (info.bTooLarge)
    {
        // A cap under a MiB is told in bytes: "0.0 MiB" would say nothing.
        const std::string strCap = nMaxBytes >= (1u << 20) ? "the " + MebibytesText(nMaxBytes) + " "
                                   : nMaxBytes != 0        ? "the " + std::to_string(nMaxBytes) + " bytes "
                                                           : std::string();
        return "the mirror announced " + strName + " as " + std::to_string(info.nLength) + " bytes, more than " +
               strCap + "it may have";
    }
    // Status 0 means no response came, so it falls through to the tests that tell why.
    if (info.nStatus != 0 && (info.nStatus < 200 || info.nStatus > 299))
    {
        return "the mirror answered " + HttpStatusText(info.nStatus) + " for " + strName;
    }
    // No default label: each enumerator has its case, and None goes on to the flags below.
    switch (info.eFault)
    {
    case ETransferFault::None:
        break;
    case ETransferFault::NoLength:
        return "the mirror sent " + strName + " without a Content-Length";
    case ETransferFault::Chunked:
        return "the mirror sent " + strName + " in chunks, without a Content-Length";
    case ETransferFault::Encoded:
        return "the mirror sent " + strName + " in the " + info.strFaultWhat + " encoding, which was not asked for";
    case ETransferFault::UntrustedCertificate:
        return "the certificate the mirror showed for " + strName + " is not trusted";
    case ETransferFault::SecureChannel:
        return "no secure (TLS) connection to the mirror could be set up for " + strName;
    case ETransferFault::RedirectLoop:
        // The 5 is spelt out here and has to stay equal to the redirect limit of the transfer code
        // (kMaxRedirects in the WinHTTP build).
        return "the mirror redirected the request for " + strName + " more than 5 times (a redirect loop)";
    case ETransferFault::ProxyUnreachable:
        return info.bConnectionLost ? "the proxy " + info.strFaultWhat + " refused the connection"
                                    : "the proxy " + info.strFaultWhat + " did not answer";
    }
    if (info.bTooSlow)
    {
        return "the mirror sent " + strName + " too slowly";
    }
    // Has to precede the bAnswered test: a local file that failed before any response would
    // otherwise be blamed on a silent mirror.
    if (info.nLocalErrno != 0)
    {
        return {};
    }
    if (!info.bAnswered)
    {
        return info.bConnectionLost ? "the mirror refused the connection for " + strName
                                    : "the mirror did not answer for " + strName;
    }
    if (info.bConnectionLost)
    {
        return "the mirror closed the connection before " + strName + " had arrived";
    }
    return {};
}

bool IsBusyAnswer(const CDownloadInfo& info)
{
    // A local file error rules out a retry even under a 503, as waiting for the mirror would not
    // cure it.
    return info.nLocalErrno == 0 && (info.nStatus == 503 || info.nStatus == 429);
}

std::chrono::milliseconds BusyRetryDelay(const CDownloadInfo& info, unsigned nAttempt)
{
    // Both inputs are bounded before the arithmetic: seconds to 3600, so that the multiplication
    // cannot overflow, and the shift to 10. Without a Retry-After, attempts 0 to 3 wait 1, 2, 4
    // and 8 s, and attempt 5 would wait 32 s but is cut to 20. A Retry-After of 120 also becomes
    // 20 s, and one of 0 means no wait.
    std::chrono::milliseconds delay =
        info.nRetryAfterSeconds ? std::chrono::milliseconds(std::min<uint64_t>(*info.nRetryAfterSeconds, 3600) * 1000)
                                : std::chrono::milliseconds(1000) * (1u << std::min(nAttempt, 10u));
    return std::min(delay, kMaxBusyWait);
}
