/*
 * Runs nginx as a child process on loopback ports in a temporary work folder, and reads its logs
 * to tell a test what was requested and sent. The constructor picks ports, has a script write the
 * configuration, starts nginx and waits until that very process listens, with new ports for
 * another attempt. The log readers work on files in the work folder; those that wait read the file
 * again until their condition holds or time runs out. The destructor stops nginx before it removes
 * the folder.
 */
#include "support/nginx_server.h"

#include <cstdio>
#include <sys/stat.h>

#include "support/temp_dir.h"
#include "support/tools.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

// Port 0 in the bind lets the system choose, and getsockname reads the choice. The socket is
// closed before the return so that another process can bind the port, which also means that
// nothing reserves it. Returns 0 on failure.
int FindFreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int nPort = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    {
        nPort = ntohs(addr.sin_port);
    }
    if (fd >= 0)
    {
        ::close(fd);
    }
    return nPort;
}

// Each attempt uses a fresh socket, as one whose connect has failed can't portably be used again.
// The deadline is tested before an attempt, so a timeout of 0 returns false without trying. A
// connection that succeeds is closed at once, and the listener sees it as a client that sent
// nothing.
bool WaitForPort(int nPort, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        const bool bConnected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        if (bConnected)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace
{

std::string NginxBinary()
{
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
    {
        if (::access(candidate, X_OK) == 0)
        {
            return candidate;
        }
    }
    throw std::runtime_error("nginx is not installed (scripts/setup.sh installs it)");
}

// Starts args[0] (looked up in PATH) with standard input from /dev/null and, when a file is named, standard output
// or standard error into it; -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& stdoutFile = {}, const fs::path& stderrFile = {})
{
    // The pointers lead into args, which outlives the call. posix_spawnp takes non-const pointers
    // but doesn't write through them, hence the cast.
    std::vector<char*> argv;
    for (const std::string& strArg : args)
    {
        argv.push_back(const_cast<char*>(strArg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdoutFile.empty())
    {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!stderrFile.empty())
    {
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno, and pid is meaningful only
    // when it returned 0.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Writes work/nginx.conf with the generator the benchmark and the demo use too: the access log in the ranged
// format (request line, Range header, status) that AccessLog returns, and the connection log.
// Text with the placeholders of NginxExtra filled in.
std::string Filled(std::string strText, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [strKey, strValue] : values)
    {
        // The search goes on behind the inserted value, so a value that contains its own key can't
        // cause an endless loop. The closing brace is part of the key, so "{port}" doesn't match
        // inside "{port2}": with port2 8081, "listen {port2};" becomes "listen 8081;".
        for (std::size_t nAt = strText.find(strKey); nAt != std::string::npos;
             nAt = strText.find(strKey, nAt + strValue.size()))
        {
            strText.replace(nAt, strKey.size(), strValue);
        }
    }
    return strText;
}

// The script's standard output becomes nginx.conf and its standard error goes to a file whose text
// the exception carries. Every file is truncated when written, so another attempt with other ports
// replaces the earlier configuration.
void WriteConfig(const fs::path& work, const fs::path& root, int nPort, int nPort2, const NginxExtra& extra)
{
    const fs::path script = fs::path(VARNHOLT_SOURCE_DIR) / "scripts" / "nginx_conf.sh";
    const fs::path errors = work / "nginx_conf.err";
    const std::string strPort = std::to_string(nPort);
    const std::string strLog = (work / "access.log").string();
    const std::string strConnectionLog = (work / "connections.log").string();
    const std::string strSentLog = (work / "sent.log").string();
    const std::vector<std::string> args = {
        "bash",        script.string(), "--port", strPort,        "--root", root.string(),      "--work",
        work.string(), "--access-log",  strLog,   "--log-format", "ranged", "--connection-log", strConnectionLog,
        "--sent-log",  strSentLog};
    std::vector<std::string> allArgs = args;
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{port2}", std::to_string(nPort2)}, {"{port}", strPort}, {"{work}", work.string()}, {"{root}", root.string()}};
    for (const auto& [pszOption, pszFile, pText] : {std::tuple{"--server-include", "server.conf", &extra.strServer},
                                                    std::tuple{"--http-include", "http.conf", &extra.strHttp}})
    {
        if (!pText->empty())
        {
            // The temporary stream is closed at the end of this statement, so the include file is
            // complete before the script or nginx can read it. Without extra text, neither the
            // file nor its option exists.
            std::ofstream(work / pszFile) << Filled(*pText, values) << "\n";
            allArgs.push_back(pszOption);
            allArgs.push_back((work / pszFile).string());
        }
    }
    const pid_t pid = Spawn(allArgs, work / "nginx.conf", errors);
    int status = 0;
    // The wait is needed for more than the exit status: nginx must not start on a half-written
    // nginx.conf.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        throw std::runtime_error("cannot write nginx's configuration: " + ReadFile(errors));
    }
}

// Another process may have taken the port between FindFreePort and nginx's bind: then nginx exits, and whatever
// answers on the port is not ours. nginx writes its pid file only after it has bound its sockets.
bool WaitForOwnListener(pid_t pid, const fs::path& pidFile, int nPort)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // With WNOHANG, 0 means still running. Anything else means that nginx has exited, and this
        // call has then reaped it, so the caller must not signal the pid any more.
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
        {
            return false;
        }
        std::string strPid = ReadFile(pidFile);
        // The comparison rejects a pid file left by an earlier attempt and one read while half
        // written: "12" of "1234" isn't the pid. It needs nginx to stay in the foreground, since a
        // daemon would write the pid of a forked process instead of this one.
        if (!strPid.empty() && std::atol(strPid.c_str()) == pid)
        {
            // nginx is checked once more after the connection, so that success means it was still
            // alive when the port answered.
            return WaitForPort(nPort, 2000) && ::waitpid(pid, nullptr, WNOHANG) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

NginxServer::NginxServer(const fs::path& root, const NginxExtra& extra)
{
    const std::string strBinary = NginxBinary();
    // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "varnholt-nginx-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        throw std::runtime_error("cannot create nginx's work folder");
    }
    m_workDir = pattern;
    const fs::path absRoot = fs::absolute(root);
    // The port may be taken between finding it and nginx binding it: try a few.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt)
    {
        m_nPort = FindFreePort();
        // The second port is looked up only when there is extra configuration that could use it;
        // otherwise Port2 gives 0.
        m_nPort2 = extra.strServer.empty() && extra.strHttp.empty() ? 0 : FindFreePort();
        // FindFreePort keeps nothing reserved, so two calls may return the same port, on which two
        // servers would collide. The test also catches a failed search without extra
        // configuration, where both are 0. Either case uses up one attempt.
        if (m_nPort2 == m_nPort)
        {
            continue;
        }
        WriteConfig(m_workDir, absRoot, m_nPort, m_nPort2, extra);
        const pid_t pid =
            Spawn({strBinary, "-q", "-p", m_workDir.string() + "/", "-c", (m_workDir / "nginx.conf").string()});
        if (pid <= 0)
        {
            throw std::runtime_error("cannot start nginx");
        }
        // After a failed wait the process has either been reaped or is still running without being
        // usable. The waitpid in the other branch tells these apart: it returns 0 only for a
        // running child, so a pid that was already reaped is never killed.
        if (WaitForOwnListener(pid, m_workDir / "nginx.pid", m_nPort))
        {
            m_pid = pid;
        }
        else if (::waitpid(pid, nullptr, WNOHANG) == 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (m_pid <= 0)
    {
        throw std::runtime_error("nginx did not start: " + ReadFile(m_workDir / "error.log"));
    }
}

NginxServer::~NginxServer()
{
    if (m_pid > 0)
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // SIGTERM gets up to 200 waits of 10 ms, about 2 seconds. The waitpid that ends the loop
        // early also reaps nginx, so the one after the loop then returns -1 and SIGKILL is left
        // out.
        for (int i = 0; i < 200 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (::waitpid(m_pid, &status, WNOHANG) == 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_workDir, ec);
}

std::string NginxServer::Host() const
{
    return "127.0.0.1:" + std::to_string(m_nPort);
}

std::string NginxServer::Url(const std::string& strPath) const
{
    return "http://" + Host() + strPath;
}

std::string NginxServer::AccessLog() const
{
    return ReadFile(m_workDir / "access.log");
}

std::string NginxServer::ConnectionLog() const
{
    return ReadFile(m_workDir / "connections.log");
}

// Reads the whole log again on each try and takes the first matching line. For "GET /a.pack", the
// line "GET /a.pack HTTP/1.1 200 5120" gives 5120, the text after the last space.
std::optional<uint64_t> NginxServer::WaitForBodyBytesSent(const std::string& strRequest, int nTimeoutMs) const
{
    std::optional<uint64_t> nSent;
    WaitUntil(
        [&]
        {
            std::istringstream log(ReadFile(m_workDir / "sent.log"));
            std::string strLine;
            while (std::getline(log, strLine))
            {
                // "<request line> <status> <bytes>": the request line holds spaces itself.
                const std::size_t nLast = strLine.rfind(' ');
                // The added space makes strRequest end at a word boundary, so "GET /a.pack"
                // doesn't match a request for "/a.pack2".
                if (strLine.starts_with(strRequest + " ") && nLast != std::string::npos)
                {
                    nSent = std::stoull(strLine.substr(nLast + 1));
                    return true;
                }
            }
            return false;
        },
        nTimeoutMs);
    return nSent;
}

// The quotes are part of the value, as in the header field. A file of 4096 bytes modified at
// 1700000000 gives "6553f100-1000". Two 64-bit numbers in hex take at most 32 digits, so the
// buffer can't overflow.
std::string NginxETag(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        return {};
    }
    char sz[64];
    std::snprintf(sz, sizeof(sz), "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_mtime),
                  static_cast<unsigned long long>(st.st_size));
    return sz;
}

// The lambda stores each text it reads in strLog, so the caller gets the very text that done
// accepted, or the last one read at the timeout. The result alone doesn't tell which.
std::string NginxServer::WaitForAccessLog(const std::function<bool(const std::string&)>& done, int nTimeoutMs) const
{
    std::string strLog;
    WaitUntil(
        [&]
        {
            strLog = AccessLog();
            return done(strLog);
        },
        nTimeoutMs);
    return strLog;
}

std::string NginxServer::WaitForAccessLogLines(std::size_t nLines, int nTimeoutMs) const
{
    return WaitForAccessLog([nLines](const std::string& strLog) { return CountLines(strLog) >= nLines; }, nTimeoutMs);
}

bool NginxServer::Requested(const std::string& strFragment) const
{
    // The log also comes back after a timeout, so the condition is tested again on it. A fragment
    // that never appears costs the whole default wait of 10 seconds; Logged answers at once.
    const auto holds = [&](const std::string& strLog) { return strLog.find(strFragment) != std::string::npos; };
    return holds(WaitForAccessLog(holds));
}

bool NginxServer::Logged(const std::string& strFragment) const
{
    return AccessLog().find(strFragment) != std::string::npos;
}

std::string NginxServer::WaitForConnectionLogLines(std::size_t nLines, int nTimeoutMs) const
{
    std::string strLog;
    WaitUntil(
        [&]
        {
            strLog = ConnectionLog();
            return CountLines(strLog) >= nLines;
        },
        nTimeoutMs);
    return strLog;
}

// A last line without its line feed isn't counted: "a\nb" gives 1. The waiting functions therefore
// don't take a line still being written for a complete one.
std::size_t CountLines(const std::string& strText)
{
    return static_cast<std::size_t>(std::count(strText.begin(), strText.end(), '\n'));
}
