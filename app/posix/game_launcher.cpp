#include "app/game_launcher.h"

#include "update/files/native_fs.h"
#include "update/files/win_path.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace fs = std::filesystem;

namespace
{

bool Fail(std::string* pError, const std::string& strReason)
{
    if (pError != nullptr)
    {
        *pError = strReason;
    }
    return false;
}

// The first executable file named strName in a folder of PATH, or empty.
std::string FindOnPath(const std::string& strName)
{
    const char* pszPath = std::getenv("PATH");
    const std::string strPath = pszPath != nullptr ? pszPath : "/usr/local/bin:/usr/bin:/bin";
    std::size_t nStart = 0;
    while (nStart <= strPath.size())
    {
        std::size_t nEnd = strPath.find(':', nStart);
        if (nEnd == std::string::npos)
        {
            nEnd = strPath.size();
        }
        const std::string strFolder = nEnd > nStart ? strPath.substr(nStart, nEnd - nStart) : ".";
        const std::string strCandidate = strFolder + "/" + strName;
        if (MayRun(strCandidate))
        {
            return strCandidate;
        }
        nStart = nEnd + 1;
    }
    return {};
}

bool IsWindowsProgram(const fs::path& path)
{
    CNativeFile file;
    char magic[2] = {};
    return file.Open(path, kOpenRead | kOpenNonBlocking) && file.ReadAt(magic, sizeof(magic), 0) == 2 &&
           magic[0] == 'M' && magic[1] == 'Z';
}

// Runs in the forked child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecClient(char* const* argv, int fdReport)
{
    // A console run blocks SIGINT and SIGTERM in its threads; the game must get the defaults back.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    for (int nSignal = 1; nSignal < NSIG; ++nSignal)
    {
        if (nSignal != SIGKILL && nSignal != SIGSTOP)
        {
            sigaction(nSignal, &dfl, nullptr);
        }
    }
    // Below normal priority, so the game does not starve the desktop while it loads.
    errno = 0;
    const int nPriority = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
    {
        ::setpriority(PRIO_PROCESS, 0, nPriority + 5 > 19 ? 19 : nPriority + 5);
    }
    // Nothing of the updater's (sockets, files, pipes) reaches the game.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
        const long nMax = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (nMax > 0 && nMax < 65536 ? nMax : 65536); ++fd)
        {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::execv(argv[0], argv);
    const int nError = errno;
    ssize_t nIgnored = ::write(fdReport, &nError, sizeof(nError));
    (void)nIgnored;
    ::_exit(127);
}

// The command that runs the client: itself, or wine with it for a Windows program. False after Fail.
bool ClientCommand(const fs::path& client, std::vector<std::string>& args, std::string* pError)
{
    const std::string strClient = client.string();
    CFileInfo info;
    if (!StatPath(client, info))
    {
        return Fail(pError, strClient + ": " + std::strerror(errno));
    }
    if (info.eType != EFileType::Regular)
    {
        return Fail(pError, strClient + ": not a file");
    }
    if (IsWindowsProgram(client))
    {
        const std::string strWine = FindOnPath("wine");
        if (strWine.empty())
        {
            return Fail(pError, strClient + ": a Windows program, and wine is not installed");
        }
        args = {strWine, strClient};
        return true;
    }
    CNativeFile file;
    if ((info.nPermissions & S_IXUSR) == 0 &&
        (!file.Open(client, kOpenRead | kOpenNonBlocking) || !file.SetPermissions(info.nPermissions | S_IXUSR)))
    {
        return Fail(pError, strClient + ": cannot be made executable: " + std::strerror(errno));
    }
    args = {strClient.find('/') == std::string::npos ? "./" + strClient : strClient};
    return true;
}

// Runs argv in a grandchild; the child ends at once and is reaped here, so no zombie stays behind. exec closes the
// pipe on success; a failure sends its errno through it.
bool StartDetached(char* const* argv, const std::string& strClient, std::string* pError)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        return Fail(pError, std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        const int nError = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return Fail(pError, std::string("cannot start a process: ") + std::strerror(nError));
    }
    if (pid == 0)
    {
        ::close(fds[0]);
        const pid_t pidGame = ::fork();
        if (pidGame == 0)
        {
            ExecClient(argv, fds[1]);
        }
        if (pidGame < 0)
        {
            const int nError = errno;
            ssize_t nIgnored = ::write(fds[1], &nError, sizeof(nError));
            (void)nIgnored;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    int nError = 0;
    ssize_t n = 0;
    do
    {
        n = ::read(fds[0], &nError, sizeof(nError));
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof(nError)))
    {
        return Fail(pError, strClient + ": " + std::strerror(nError));
    }
    return true;
}

} // namespace

bool LaunchGameClient(std::string* pError)
{
    const fs::path client = ResolveWinPath(kGameClientPath);
    std::vector<std::string> args;
    if (!ClientCommand(client, args, pError))
    {
        return false;
    }
    std::vector<char*> argv;
    for (std::string& strArg : args)
    {
        argv.push_back(strArg.data());
    }
    argv.push_back(nullptr);
    return StartDetached(argv.data(), client.string(), pError);
}
