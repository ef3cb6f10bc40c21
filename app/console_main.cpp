#include "app/console_main.h"

#include "app/command_line.h"
#include "app/console_view.h"
#include "app/game_launcher.h"
#include "app/mirror_list.h"
#include "app/run_start.h"
#include "app/settings.h"
#include "publish/pack_worker.h"
#include "update/files/program_files.h"
#include "update/sign/release_key.h"
#include "update/update_worker.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

constexpr const char* kUsage =
    "usage: ZentorUpdate [-server:HOST] [-mirror:N|-mirror:HOST] [-connections:N] [-rate:N]\n"
    "       ZentorUpdate -pack [-delete] [-sign:FILE] [-previous:DIR ...]\n"
    "       ZentorUpdate -console [-server:HOST] [-mirror:N|-mirror:HOST] [-connections:N]\n"
    "                            [-rate:N] [-play]\n"
    "       ZentorUpdate -console -pack [-delete] [-sign:FILE] [-previous:DIR ...]\n"
    "       ZentorUpdate -console -keygen:FILE\n"
    "       ZentorUpdate -help\n"
    "  Updates the game client in the current folder from a mirror of the update\n"
    "  server, or with -pack writes a .pack beside every file and patch.dat; in the\n"
    "  window, or with -console at once without one.\n"
    "  -server:HOST   update server (default: updater.ini, then the built-in one)\n"
    "  -mirror:N      the N-th mirror of the server's list, counted from 0\n"
    "  -mirror:HOST   this mirror, without asking the server for its list\n"
    "  -connections:N archives fetched at once, 1 to 16 (default 8)\n"
    "  -rate:N        at most N KiB/s for all connections together, 0 for no limit\n"
    "                 (default: max_rate in updater.ini, else none)\n"
    "  -play          start the game after a successful update\n"
    "  -delete        with -pack: remove every packed file\n"
    "  -sign:FILE     with -pack: also write release.dat, signed with the secret key\n"
    "                 in FILE\n"
    "  -previous:DIR  with -pack, repeatable: an earlier published release; each\n"
    "                 changed file also gets a patch from that version\n"
    "  -keygen:FILE   write a new release secret key to FILE (never overwritten,\n"
    "                 readable by its owner only) and print its public key\n";

bool IsDigits(const std::string& strText)
{
    return !strText.empty() && strText.find_first_not_of("0123456789") == std::string::npos;
}

// A descriptor closed when the object goes.
class CFd
{
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The next of SIGINT / SIGTERM (its number), or 0 once the run has ended: this thread sleeps until one of them.
int WaitForSignalOrEnd(int nSignalFd, int nEndFd)
{
    for (;;)
    {
        pollfd fds[2] = {{nSignalFd, POLLIN, 0}, {nEndFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return 0; // cannot wait here: the caller joins the run instead
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            signalfd_siginfo info{};
            if (::read(nSignalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
            {
                return static_cast<int>(info.ssi_signo);
            }
        }
        if ((fds[1].revents & POLLIN) != 0)
        {
            return 0;
        }
    }
}

// Runs a worker on its own thread while this thread waits for its end, or for SIGINT / SIGTERM, which ask the
// worker to stop. A second signal ends the process at once. The run's end wakes this thread at once.
template <class TWorker> int RunWorker(TWorker& worker, CConsoleView& view)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigset_t previous;
    // Blocked before the worker thread starts, so the thread inherits the mask and only this thread takes them.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    const CFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
    const CFd endFd(::eventfd(0, EFD_CLOEXEC));

    worker.SetMainWindow(&view);
    // Runs on the worker's thread once the run has ended.
    worker.SetOnFinished(
        [nEndFd = endFd.Get()]
        {
            const uint64_t nOne = 1;
            [[maybe_unused]] const ssize_t nWritten = ::write(nEndFd, &nOne, sizeof(nOne));
        });
    worker.Start();
    int nSignal = 0;
    const bool bCanWait = signalFd.Get() >= 0 && endFd.Get() >= 0;
    while (bCanWait && worker.IsRunning())
    {
        const int nReceived = WaitForSignalOrEnd(signalFd.Get(), endFd.Get());
        if (nReceived == 0)
        {
            break;
        }
        if (nSignal != 0)
        {
            view.ClearProgress();
            std::fprintf(stderr, "ZentorUpdate: stopped at once\n");
            std::_Exit(128 + nReceived);
        }
        nSignal = nReceived;
        worker.RequestStop();
    }
    worker.Wait();
    worker.SetOnFinished({});
    view.ClearProgress();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (nSignal != 0)
    {
        std::fprintf(stderr, "ZentorUpdate: stopped\n");
        return 128 + nSignal;
    }
    return worker.Succeeded() ? 0 : 1;
}

// A new release key: the secret key goes to its file, the public key to stdout as one line of hex.
int RunKeygen(const CConsoleOptions& options)
{
    CReleasePublicKey publicKey;
    std::string strError;
    if (!GenerateReleaseKey(options.strKeygenFile, publicKey, strError))
    {
        std::fprintf(stderr, "ZentorUpdate: %s\n", strError.c_str());
        return 1;
    }
    std::printf("%s\n", FormatPublicKey(publicKey).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunPack(const CRunOptions& run)
{
    CConsoleView view({}, -1, run.bDeleteAfterPack);
    CPackWorker worker;
    HandOptions(run, worker);
    return RunWorker(worker, view);
}

int RunUpdate(const CRunOptions& run, const CConsoleOptions& options)
{
    MirrorList mirrors;
    int nSelection = -1;
    if (!options.strMirrorHost.empty())
    {
        mirrors.push_back(options.strMirrorHost);
        nSelection = 0;
    }
    else
    {
        MirrorListResult result = LoadMirrorList(run.settings.strUpdateServer);
        mirrors = std::move(result.file.hosts);
        if (result.bFetched)
        {
            nSelection = options.nMirror.value_or(0);
        }
        if (mirrors.empty())
        {
            std::fprintf(stderr, "ZentorUpdate: no mirror from %s\n",
                         MirrorListUrl(run.settings.strUpdateServer).c_str());
        }
        else if (nSelection >= static_cast<int>(mirrors.size()))
        {
            std::fprintf(stderr, "ZentorUpdate: the mirror list has %zu entries; -mirror counts from 0\n",
                         mirrors.size());
        }
    }

    CConsoleView view(std::move(mirrors), nSelection, false);
    CUpdateWorker worker;
    HandOptions(run, worker);
    const int nResult = RunWorker(worker, view);
    if (nResult != 0 || !options.bPlay)
    {
        return nResult;
    }
    std::string strLaunchError;
    if (!LaunchGameClient(&strLaunchError))
    {
        std::fputs(kLaunchFailedText, stderr);
        std::fprintf(stderr, "ZentorUpdate: %s\n", strLaunchError.c_str());
        return 1;
    }
    return 0;
}

} // namespace

bool IsHelpAsked(const CCommandLine& cmdLine)
{
    // "--help" reads as the switch "-help".
    return cmdLine.HasSwitch("help") || cmdLine.HasSwitch("-help") || cmdLine.HasSwitch("?");
}

bool ParseMirrorSwitch(const CCommandLine& cmdLine, std::optional<int>& nMirror, std::string& strMirrorHost,
                       std::string& strError)
{
    nMirror.reset();
    strMirrorHost.clear();
    const std::optional<std::string> mirror = cmdLine.GetSwitchValue("mirror");
    if (!mirror)
    {
        return true;
    }
    if (mirror->empty())
    {
        strError = "-mirror needs a value: an index into the mirror list or a host";
        return false;
    }
    if (IsDigits(*mirror))
    {
        if (mirror->size() > 9)
        {
            strError = "-mirror:" + *mirror + " is out of range";
            return false;
        }
        nMirror = std::stoi(*mirror);
        return true;
    }
    if (CheckAddressPart(*mirror) != EAddressProblem::None)
    {
        strError = "-mirror:" + *mirror + " is no host (give it as host[:port][/folder])";
        return false;
    }
    strMirrorHost = *mirror;
    return true;
}

bool ParseConsoleOptions(const CCommandLine& cmdLine, CConsoleOptions& options, std::string& strError)
{
    options = {};
    static const std::set<std::string> known = {"console",     "pack",   "delete", "server",  "mirror",
                                                "play",        "keygen", "sign",   "help",    "?",
                                                "connections", "rate",   "-help",  "previous"};
    for (const auto& [strName, strValue] : cmdLine.GetSwitches())
    {
        if (known.count(strName) == 0)
        {
            strError = "unknown switch -" + strName;
            return false;
        }
    }
    options.bHelp = IsHelpAsked(cmdLine);
    options.bPack = cmdLine.HasSwitch("pack");
    options.bDelete = cmdLine.HasSwitch("delete");
    options.bPlay = cmdLine.HasSwitch("play");
    if (!ParseMirrorSwitch(cmdLine, options.nMirror, options.strMirrorHost, strError))
    {
        return false;
    }
    if (const std::optional<std::string> keygen = cmdLine.GetSwitchValue("keygen"))
    {
        if (keygen->empty())
        {
            strError = "-keygen needs a value: the file to write the new secret key to";
            return false;
        }
        if (options.bPack || options.bDelete || options.bPlay || cmdLine.HasSwitch("mirror") ||
            cmdLine.HasSwitch("server") || cmdLine.HasSwitch("sign") || cmdLine.HasSwitch("connections") ||
            cmdLine.HasSwitch("rate") || cmdLine.HasSwitch("previous"))
        {
            strError = "-keygen goes with no other switch but -console";
            return false;
        }
        options.strKeygenFile = *keygen;
    }
    if (options.bPack &&
        (options.bPlay || cmdLine.HasSwitch("mirror") || cmdLine.HasSwitch("connections") || cmdLine.HasSwitch("rate")))
    {
        strError = "-pack does not go with -play, -mirror, -connections or -rate";
        return false;
    }
    if (options.bDelete && !options.bPack)
    {
        strError = "-delete goes only with -pack";
        return false;
    }
    if (const std::optional<std::string> sign = cmdLine.GetSwitchValue("sign"))
    {
        if (sign->empty())
        {
            strError = "-sign needs a value: the release secret key file to sign with";
            return false;
        }
        if (!options.bPack)
        {
            strError = "-sign goes only with -pack";
            return false;
        }
        options.strSignFile = *sign;
    }
    for (const std::string& strFolder : cmdLine.GetSwitchValues("previous"))
    {
        if (strFolder.empty())
        {
            strError = "-previous needs a value: the folder of an earlier published release";
            return false;
        }
        if (!options.bPack)
        {
            strError = "-previous goes only with -pack";
            return false;
        }
        options.previousFolders.push_back(strFolder);
    }
    return true;
}

int RunConsole(int argc, const char* const* argv)
{
    const std::string strArguments = JoinArguments(argc, argv);
    CCommandLine cmdLine(strArguments.c_str(), false);
    CConsoleOptions options;
    std::string strError;
    if (!ParseConsoleOptions(cmdLine, options, strError))
    {
        std::fprintf(stderr, "ZentorUpdate: %s\n%s", strError.c_str(), kUsage);
        return 2;
    }
    if (options.bHelp)
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Before the folder lock: a key is made anywhere, even beside a running update, and leaves no lock file.
    if (!options.strKeygenFile.empty())
    {
        return RunKeygen(options);
    }
    CRunOptions run;
    if (const std::optional<CStartRefusal> refused = StartRun(cmdLine, run))
    {
        // The busy folder's line stands alone, as the window shows it; a setting's line names the program.
        const bool bBusy = refused->eReason == CStartRefusal::EReason::FolderBusy;
        std::fprintf(stderr, "%s%s\n", bBusy ? "" : "ZentorUpdate: ", refused->strLine.c_str());
        return refused->ExitStatus();
    }
    return run.bPack ? RunPack(run) : RunUpdate(run, options);
}
