/*
 * Decides from environment variables whether a URL's host is reached through a proxy, directly, or
 * as the system's settings say. The first proxy variable for the scheme that is not blank settles
 * the search; the bypass list is consulted next, and only then is the value cut down to an
 * address. A listed host is therefore direct whatever form the proxy value has. Variables are read
 * through getEnv alone, and no state is kept between calls.
 */
#include "update/net/proxy_environment.h"

#include "update/files/text.h"

namespace
{

// Whether an entry of no_proxy names host: itself, or a name below it ("example.net" covers "a.example.net").
bool Matches(std::string_view entry, std::string_view host)
{
    entry = Trim(entry);
    if (entry.starts_with('.'))
    {
        entry.remove_prefix(1);
    }
    if (entry.empty())
    {
        return false;
    }
    if (entry == "*")
    {
        return true;
    }
    if (host.size() == entry.size())
    {
        return EqualsIgnoreCase(host, entry);
    }
    // The size test comes first, so the subtractions cannot wrap. The dot before the tail keeps
    // whole labels: "example.net" covers "a.example.net" (host[1] is '.') but not "badexample.net"
    // (host[2] is 'd').
    return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
           EqualsIgnoreCase(host.substr(host.size() - entry.size()), entry);
}

bool Bypassed(std::string_view list, std::string_view host)
{
    std::size_t nPos = 0;
    while (nPos <= list.size())
    {
        const std::size_t nEnd = list.find(',', nPos);
        const std::size_t nStop = nEnd == std::string_view::npos ? list.size() : nEnd;
        if (Matches(list.substr(nPos, nStop - nPos), host))
        {
            return true;
        }
        nPos = nStop + 1;
    }
    return false;
}

// "http://host:port/" or "host:port" as "host:port"; empty for another scheme or no host.
std::string ProxyAddress(std::string_view value)
{
    value = Trim(value);
    if (const std::size_t nScheme = value.find("://"); nScheme != std::string_view::npos)
    {
        if (!EqualsIgnoreCase(value.substr(0, nScheme), "http"))
        {
            return {};
        }
        value.remove_prefix(nScheme + 3);
    }
    value = value.substr(0, value.find('/'));
    // The last '@' ends the credentials, so a password containing '@' is dropped whole:
    // "user:p@q@proxy:3128" gives "proxy:3128".
    if (const std::size_t nAt = value.rfind('@'); nAt != std::string_view::npos)
    {
        value.remove_prefix(nAt + 1); // credentials are not sent
    }
    return std::string(value);
}

} // namespace

std::optional<CEnvironmentProxy>
ProxyFromEnvironment(std::string_view scheme, std::string_view host,
                     const std::function<std::optional<std::string>(const char*)>& getEnv)
{
    const bool bHttps = EqualsIgnoreCase(scheme, "https");
    const char* const names[] = {bHttps ? "https_proxy" : "http_proxy", bHttps ? "HTTPS_PROXY" : nullptr, "all_proxy",
                                 "ALL_PROXY"};
    std::optional<std::string> value;
    for (const char* pszName : names)
    {
        if (pszName != nullptr && (value = getEnv(pszName)) && !Trim(*value).empty())
        {
            break;
        }
        // A blank value must not outlast the loop, or it would pass for a proxy below.
        value.reset();
    }
    if (!value)
    {
        return std::nullopt;
    }
    std::optional<std::string> noProxy = getEnv("no_proxy");
    // An empty no_proxy still counts as set and hides NO_PROXY.
    if (!noProxy)
    {
        noProxy = getEnv("NO_PROXY");
    }
    if (noProxy && Bypassed(*noProxy, host))
    {
        return CEnvironmentProxy{true, {}};
    }
    std::string strProxy = ProxyAddress(*value);
    if (strProxy.empty())
    {
        return std::nullopt;
    }
    return CEnvironmentProxy{false, std::move(strProxy)};
}
