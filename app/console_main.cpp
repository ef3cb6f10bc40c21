/*
 * Turns the program's arguments into a usage text, a new release key, a pack run or an update run,
 * and the outcome into an exit status. RunConsole has ParseConsoleOptions refuse unusable switches
 * before anything starts, then gives the options that StartRun fills to RunPack or RunUpdate. Both
 * build a view and a worker for RunWorker, which waits on the calling thread while the worker has
 * its own. An update handed over to a new updater process ends in WaitForNewUpdater instead. The
 * parsing functions print nothing: they return false with a line in strError, and RunConsole
 * writes it.
 */
#include "app/console_main.h"

#include "app/command_line.h"
#include "app/console_stop.h"
#include "app/console_stream.h"
#include "app/console_view.h"
#include "app/game_launcher.h"
#include "app/mirror_list.h"
#include "app/run_start.h"
#include "app/settings.h"
#include "publish/pack_worker.h"
#include "update/files/program_files.h"
#include "update/sign/release_key.h"
#include "update/update_worker.h"
#include "update/updater_handover.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace
{

// Goes to stdout for -help and to stderr below a switch error. A switch described here must also
// stand in the set of CheckKnownSwitches, or the parse refuses it.
constexpr const char* kUsage =
    "usage: ZentorUpdate [-server:HOST] [-mirror:N|-mirror:HOST] [-connections:N] [-rate:N]\n"
    "                    [-verify]\n"
    "       ZentorUpdate -pack [-delete] [-sign:FILE] [-previous:DIR ...]\n"
    "       ZentorUpdate -console [-server:HOST] [-mirror:N|-mirror:HOST] [-connections:N]\n"
    "                            [-rate:N] [-verify] [-play]\n"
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
    "  -verify        read and checksum every file, whatever the install index says\n"
    "                 (default: verify in updater.ini, else only changed files)\n"
    "  -play          start the game after a successful update\n"
    "  -delete        with -pack: remove every packed file\n"
    "  -sign:FILE     with -pack: also write release.dat, signed with the secret key\n"
    "                 in FILE\n"
    "  -previous:DIR  with -pack, repeatable: an earlier published release; each\n"
    "                 changed file also gets a patch from that version\n"
    "  -keygen:FILE   write a new release secret key to FILE (never overwritten,\n"
    "                 readable by its owner only) and print its public key\n";

// False for an empty text and for a sign, so "-1" is not taken for an index and goes on to the
// host check of ParseMirrorSwitch.
bool IsDigits(const std::string& strText)
{
    return !strText.empty() && strText.find_first_not_of("0123456789") == std::string::npos;
}

// Runs a worker on its own thread while this thread waits for its end, or for a stop request from the console
// (SIGINT, SIGTERM; on Windows Ctrl+C, Ctrl+Break, closing the console), which asks the worker to stop. A second
// request ends the process at once. The run's end wakes this thread at once.
template <class TWorker> int RunWorker(TWorker& worker, CConsoleView& view)
{
    // The number of the first stop request, 0 until one arrives. It tells a second request from
    // the first, and after the run it decides the exit status.
    int nSignal = 0;
    {
        // Before the worker thread starts: on POSIX the thread inherits the blocked signals, so only this one
        // takes them.
        CConsoleStop stop;
        // The view and the end callback are set before Start, so the run has both from its
        // beginning.
        worker.SetMainWindow(&view);
        // Runs on the worker's thread once the run has ended.
        worker.SetOnFinished([&stop] { stop.NotifyRunEnded(); });
        worker.Start();
        // Where requests cannot be waited for, the loop is skipped and Wait below does all the
        // waiting.
        while (stop.CanWait() && worker.IsRunning())
        {
            const int nReceived = stop.WaitForStopOrEnd();
            // Either the run has ended or the waiting failed; Wait below joins the worker in both
            // cases.
            if (nReceived == 0)
            {
                break;
            }
            // With Ctrl+C pressed twice, the first sets nSignal to 2 and asks for a stop, the
            // second ends the process with 128 + 2 = 130. std::_Exit runs no destructors and does
            // not wait for the worker, so lines the view still holds must be written by
            // ClearProgress first.
            if (nSignal != 0)
            {
                view.ClearProgress();
                std::fprintf(stderr, "ZentorUpdate: stopped at once\n");
                std::_Exit(128 + nReceived);
            }
            nSignal = nReceived;
            worker.RequestStop();
        }
        // The callback refers to stop, which dies at the end of this block while the worker lives
        // on in the caller. So the run is joined first and the callback taken away after it.
        worker.Wait();
        worker.SetOnFinished({});
        view.ClearProgress();
    }
    // A stop request outranks the worker's own result: after SIGTERM the status is 128 + 15 = 143,
    // even if the run still succeeded.
    if (nSignal != 0)
    {
        std::fprintf(stderr, "ZentorUpdate: stopped\n");
        return 128 + nSignal;
    }
    return worker.Succeeded() ? 0 : 1;
}

// The new updater the run was handed to runs the update now: this process waits for it and ends with its exit
// status, so whoever started the updater (a script, start /wait) sees how the run ended. Stop requests are the new
// one's: SIGINT and Ctrl+C reach it from the console as they reach this one, and SIGTERM, sent to this process
// alone, is passed on.
int WaitForNewUpdater(CChildProcess& child)
{
    CConsoleStop stop;
    // Carries a SIGTERM from this thread to the waiter, the only thread that calls the child until
    // the join. The waiter looks at it after each wait of 50 ms, so the request is passed on with
    // about that delay at most.
    std::atomic<bool> bPassOn{false};
    // Every call on the child from this one thread.
    std::thread waiter(
        [&]
        {
            while (!child.WaitFor(std::chrono::milliseconds(50)))
            {
                // Reads and clears the flag in one step, so a request is passed on once; several
                // that arrive within one wait become a single AskToEnd.
                if (bPassOn.exchange(false))
                {
                    child.AskToEnd();
                }
            }
            // Makes WaitForStopOrEnd below return 0, which ends the loop of the waiting thread.
            stop.NotifyRunEnded();
        });
    while (stop.CanWait())
    {
        const int nReceived = stop.WaitForStopOrEnd();
        if (nReceived == 0)
        {
            break;
        }
        // Any other request is taken and dropped, which keeps this process alive until the new
        // updater has ended.
        if (nReceived == CConsoleStop::kTerminate)
        {
            bPassOn.store(true);
        }
    }
    // The waiter uses stop and bPassOn by reference, so it must end before they do. Where requests
    // cannot be waited for, this join is what waits for the child. Only after it may this thread
    // call the child itself.
    waiter.join();
    return child.Wait();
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
    // stdout may be buffered, so a full disk or a closed pipe can show only at the flush. The
    // status is then 1 although the key file has been written.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// A pack run needs no mirror, so the view gets an empty list and -1 for no selection. The view is
// declared before the worker and therefore outlives it.
int RunPack(const CRunOptions& run)
{
    CConsoleView view({}, -1, run.bDeleteAfterPack);
    CPackWorker worker;
    HandOptions(run, worker);
    return RunWorker(worker, view);
}

// Settles the mirror list and the selected index first, since the view takes both when it is made,
// then runs the worker. The game is launched only with -play and after a run that ended with
// status 0.
int RunUpdate(const CRunOptions& run, const CConsoleOptions& options)
{
    MirrorList mirrors;
    int nSelection = -1;
    if (!options.strMirrorHost.empty())
    {
        // A host named on the command line becomes a list of one, selected by index 0, and
        // LoadMirrorList is not called.
        mirrors.push_back(options.strMirrorHost);
        nSelection = 0;
    }
    else
    {
        MirrorListResult result = LoadMirrorList(run.settings.strUpdateServer);
        mirrors = std::move(result.file.hosts);
        // Without a fetched list the selection stays -1, and -mirror:N is not applied, because N
        // counts in the server's list.
        if (result.bFetched)
        {
            nSelection = options.nMirror.value_or(0);
        }
        // A run handed over from the updater before goes on from the mirror that one used.
        const std::optional<CHandover>& handover = ProgramHandover();
        if (handover && !handover->strMirror.empty())
        {
            // Replaces an index chosen above. For a host that is not found, the distance to end()
            // is the size of the list, which is just the index push_back gives it: with three
            // hosts, 3. Both uses of the iterator come before push_back, which may invalidate it.
            const auto it = std::find(mirrors.begin(), mirrors.end(), handover->strMirror);
            nSelection = static_cast<int>(it - mirrors.begin());
            if (it == mirrors.end())
            {
                mirrors.push_back(handover->strMirror);
            }
        }
        // These lines only inform; the run goes on with the list and selection as they are. With
        // three hosts the indexes are 0 to 2, so -mirror:3 gets the second line.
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
    // Asked before nResult is looked at, because that tells only of this process's part. The new
    // updater's status is returned, and no game is launched from here.
    if (worker.HandedOver())
    {
        return WaitForNewUpdater(worker.NewUpdater());
    }
    if (nResult != 0 || !options.bPlay)
    {
        return nResult;
    }
    std::string strLaunchError;
    // A failed launch gives status 1 although the update itself succeeded.
    if (!LaunchGameClient(&strLaunchError))
    {
        std::fputs(kLaunchFailedText, stderr);
        std::fprintf(stderr, "ZentorUpdate: %s\n", strLaunchError.c_str());
        return 1;
    }
    return 0;
}

} // namespace

// Only the presence of the switch counts; a value given with it is ignored.
bool IsHelpAsked(const CCommandLine& cmdLine)
{
    // "--help" reads as the switch "-help".
    return cmdLine.HasSwitch("help") || cmdLine.HasSwitch("-help") || cmdLine.HasSwitch("?");
}

// Sets at most one of the two outputs: "2" goes to nMirror, while "host:8080" is not all digits
// and goes to strMirrorHost once CheckHostAddress finds no problem. A host made of digits alone is
// thus read as an index. Both outputs are emptied first, so they stay empty on failure.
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
        // Nine digits reach 999999999, which fits a 32-bit int; ten could pass 2147483647 and make
        // std::stoi throw. Leading zeros count as digits too.
        if (mirror->size() > 9)
        {
            strError = "-mirror:" + *mirror + " is out of range";
            return false;
        }
        nMirror = std::stoi(*mirror);
        return true;
    }
    switch (CheckHostAddress(*mirror))
    {
    case EAddressProblem::None:
        break;
    case EAddressProblem::BareIpv6:
        strError = "-mirror:" + *mirror + " is an IPv6 address without brackets (give it as " + kBracketedForm + ")";
        return false;
    default:
        strError = "-mirror:" + *mirror + " is no host (give it as host[:port][/folder])";
        return false;
    }
    strMirrorHost = *mirror;
    return true;
}

namespace
{

// Compares with lower-case names, so it relies on a command line parsed without regard to case, as
// RunConsole does. The map is sorted by name, so of several unknown switches the alphabetically
// first is reported, not the first one typed.
bool CheckKnownSwitches(const CCommandLine& cmdLine, std::string& strError)
{
    static const std::set<std::string> known = {"console",     "pack",   "delete", "server", "mirror",
                                                "play",        "keygen", "sign",   "help",   "?",
                                                "connections", "rate",   "-help",  "verify", "previous"};
    for (const auto& [strName, strValue] : cmdLine.GetSwitches())
    {
        if (known.count(strName) == 0)
        {
            strError = "unknown switch -" + strName;
            return false;
        }
    }
    return true;
}

// Reads bPack, bDelete and bPlay from options, so the caller must have set them before.
bool ParseKeygenSwitch(const CCommandLine& cmdLine, CConsoleOptions& options, std::string& strError)
{
    const std::optional<std::string> keygen = cmdLine.GetSwitchValue("keygen");
    if (!keygen)
    {
        return true;
    }
    if (keygen->empty())
    {
        strError = "-keygen needs a value: the file to write the new secret key to";
        return false;
    }
    // A new switch that makes no sense with -keygen has to be added to this condition, else it
    // passes unnoticed.
    if (options.bPack || options.bDelete || options.bPlay || cmdLine.HasSwitch("mirror") ||
        cmdLine.HasSwitch("server") || cmdLine.HasSwitch("sign") || cmdLine.HasSwitch("connections") ||
        cmdLine.HasSwitch("rate") || cmdLine.HasSwitch("verify") || cmdLine.HasSwitch("previous"))
    {
        strError = "-keygen goes with no other switch but -console";
        return false;
    }
    options.strKeygenFile = *keygen;
    return true;
}

// -pack and the switches that go only with it: -delete, -sign, -previous.
bool ParsePackSwitches(const CCommandLine& cmdLine, CConsoleOptions& options, std::string& strError)
{
    if (options.bPack && (options.bPlay || cmdLine.HasSwitch("mirror") || cmdLine.HasSwitch("connections") ||
                          cmdLine.HasSwitch("rate") || cmdLine.HasSwitch("verify")))
    {
        strError = "-pack does not go with -play, -mirror, -connections, -rate or -verify";
        return false;
    }
    if (options.bDelete && !options.bPack)
    {
        strError = "-delete goes only with -pack";
        return false;
    }
    // The missing value is tested before the missing -pack, so a bare -sign is told about its
    // value first.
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
    // Takes each occurrence in the order given, where GetSwitchValue would return only the first.
    // Without the switch the list is empty and the loop does nothing.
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

} // namespace

// Starts from default options, so nothing of an earlier parse remains. After a false return they
// may be partly filled and are not to be used.
bool ParseConsoleOptions(const CCommandLine& cmdLine, CConsoleOptions& options, std::string& strError)
{
    options = {};
    if (!CheckKnownSwitches(cmdLine, strError))
    {
        return false;
    }
    options.bHelp = IsHelpAsked(cmdLine);
    options.bPack = cmdLine.HasSwitch("pack");
    options.bDelete = cmdLine.HasSwitch("delete");
    options.bPlay = cmdLine.HasSwitch("play");
    // The flags above must be set by now, because the keygen and pack checks read them. The chain
    // stops at the first failure, so strError keeps the line of that one.
    return ParseMirrorSwitch(cmdLine, options.nMirror, options.strMirrorHost, strError) &&
           ParseKeygenSwitch(cmdLine, options, strError) && ParsePackSwitches(cmdLine, options, strError);
}

int RunConsole(int argc, const char* const* argv)
{
    // Declared first so that it lives until the return and the error lines below also fall within
    // its life.
    const CConsoleOutput output;
    const std::string strArguments = JoinArguments(argc, argv);
    // With false, names are stored in lower case: -Pack and -pack are the same switch.
    CCommandLine cmdLine(strArguments.c_str(), false);
    CConsoleOptions options;
    std::string strError;
    if (!ParseConsoleOptions(cmdLine, options, strError))
    {
        std::fprintf(stderr, "ZentorUpdate: %s\n%s", strError.c_str(), kUsage);
        return 2;
    }
    // Comes after the parse, so -help beside an unknown switch still ends in the error above with
    // status 2.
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
    // The arguments as they were given, without the program's path and without the quotes
    // JoinArguments may add. Needs an argc of at least 1, or the range would begin behind its end.
    run.programArguments.assign(argv + 1, argv + argc);
    // RunUpdate keeps this promise through WaitForNewUpdater.
    run.bWaitsForNewUpdater = true;
    return run.bPack ? RunPack(run) : RunUpdate(run, options);
}
