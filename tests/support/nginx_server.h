#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// What a test adds to the mirror's configuration: directives inside the server block (locations) and inside the
// http block (servers of their own, a cache path). In both, "{port}" stands for the mirror's port, "{port2}" for
// a second free port for a server of the test's own, "{work}" for nginx's work folder and "{root}" for the
// folder served.
struct NginxExtra
{
    std::string strServer{};
    std::string strHttp{};
};

// A real nginx serving a folder on a free loopback port, started by the test and stopped on destruction.
class NginxServer
{
public:
    // Serves root (every file as it lies; .html as text/html, everything else as octet-stream).
    explicit NginxServer(const std::filesystem::path& root, const NginxExtra& extra = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    int Port() const { return m_nPort; }
    // "127.0.0.1:<port>", the form a mirror host or the update server setting takes.
    std::string Host() const;
    // The second port the extra configuration may listen on ({port2}).
    int Port2() const { return m_nPort2; }
    // nginx's work folder ({work}), for files an extra configuration names.
    const std::filesystem::path& WorkDir() const { return m_workDir; }
    std::string Url(const std::string& strPath) const; // strPath starts with '/'
    // The access log so far (request lines with the Range header, one per line).
    std::string AccessLog() const;
    // The access log once done(log) holds, or as it is after nTimeoutMs. nginx writes a request's line when it
    // has finished the request, which may be a moment after the client has received all of the response.
    std::string WaitForAccessLog(const std::function<bool(const std::string&)>& done, int nTimeoutMs = 10000) const;
    // The access log once it holds at least nLines lines, or as it is after nTimeoutMs.
    std::string WaitForAccessLogLines(std::size_t nLines, int nTimeoutMs = 10000) const;
    // Whether a request holding strFragment was logged. nginx logs a request a moment after the client has its
    // response, so this waits (bounded) for it.
    bool Requested(const std::string& strFragment) const;
    // Whether the log, as it is now, holds strFragment: for what must not have been asked for, once the run's
    // last request has been waited for.
    bool Logged(const std::string& strFragment) const;
    // The connection log so far: a line a request, "<connection> <request number on it> <request line> <status>",
    // where <connection> is nginx's serial number of the connection the request came on.
    std::string ConnectionLog() const;
    // The connection log once it holds at least nLines lines, or as it is after nTimeoutMs.
    std::string WaitForConnectionLogLines(std::size_t nLines, int nTimeoutMs = 10000) const;
    // The bytes of the body nginx sent for the first request whose line begins with strRequest ("GET /a.pack
    // HTTP/1.1" or "GET /a.pack"), once nginx has finished it; nothing when no such request was logged within
    // nTimeoutMs.
    std::optional<uint64_t> WaitForBodyBytesSent(const std::string& strRequest, int nTimeoutMs = 10000) const;

private:
    std::filesystem::path m_workDir;
    pid_t m_pid = -1;
    int m_nPort = 0;
    int m_nPort2 = 0;
};

// The ETag nginx sends for a static file as it is now: "<mtime>-<size>" in hex; empty when it is missing.
std::string NginxETag(const std::filesystem::path& path);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreePort();
// Waits until something accepts connections on 127.0.0.1:nPort; false after nTimeoutMs.
bool WaitForPort(int nPort, int nTimeoutMs);
// The number of lines (line feeds) in a text.
std::size_t CountLines(const std::string& strText);
