#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The proxy that the environment names for a URL, read as libcurl reads it, so that a Windows build honours
// the variables the Linux build does: http_proxy for http (lower case only, as libcurl has it), https_proxy or
// HTTPS_PROXY for https, else all_proxy or ALL_PROXY; no_proxy or NO_PROXY lists hosts reached directly
// (comma-separated names, each matching itself and every name below it, "*" every host).
struct CEnvironmentProxy
{
    bool bDirect = false; // no_proxy names the host
    std::string strProxy; // "host:port" of an HTTP proxy, when not direct
};

// Absent when no variable names a proxy for the scheme ("http" or "https"): the system's settings decide then.
// A proxy given with a scheme other than http:// is not one this client can speak to, and counts as none.
// getEnv returns a variable's value, or nothing when it is not set.
std::optional<CEnvironmentProxy>
ProxyFromEnvironment(std::string_view scheme, std::string_view host,
                     const std::function<std::optional<std::string>(const char*)>& getEnv);
