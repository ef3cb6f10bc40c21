#pragma once

#include "app/settings.h"

#include <optional>
#include <string>
#include <vector>

class CCommandLine;
class CPackWorker;
class CUpdateWorker;

// What one Start runs, read the same way by the console and the window: the run its switches ask for and the
// settings it runs with.
struct CRunOptions
{
    bool bPack = false;            // -pack: the pack run; otherwise the update run
    bool bDeleteAfterPack = false; // -delete: the pack run removes every file it packed (the view tells the worker)
    std::string strSignFile;       // -sign:FILE: the pack run also writes release.dat, signed with the key in FILE
    std::vector<std::string> previousFolders; // -previous:DIR, repeatable: earlier releases the pack run patches from
    CSettings settings;
    // The program's arguments after its own path, UTF-8: a new updater the update run swaps in starts with them.
    std::vector<std::string> programArguments;
    // Whether this process waits for such a new updater's end (the console, which ends with its exit status) rather
    // than ending once it has started (the window).
    bool bWaitsForNewUpdater = false;
};

// Why a start did not come to a run. The front end shows strLine its own way and ends with the exit status.
struct CStartRefusal
{
    enum class EReason
    {
        FolderBusy, // another updater holds the folder, or its lock could not be taken: exit status 1
        Settings,   // a setting of updater.ini or a switch is unusable: exit status 2
    };
    EReason eReason;
    std::string strLine;

    int ExitStatus() const { return eReason == EReason::FolderBusy ? 1 : 2; }
};

// The start of a run for both front ends: takes the current folder's lock first, so that a second updater
// touches nothing (a new updater the one before handed the run to holds it already), finishes what a swap of the
// updater a kill interrupted left (SettleUpdaterSwap), then reads the settings (build-time defaults, updater.ini,
// the switches of cmdLine) and the run's switches into options, and a new updater reports in to the one that
// started it. Nothing when the run may go ahead. Main thread, before any run starts.
std::optional<CStartRefusal> StartRun(const CCommandLine& cmdLine, CRunOptions& options);

// Once per process, holding the folder lock and before the window library is loaded: what a kill left of a swap of
// the updater's own files is finished or undone (FinishInterruptedSwap). Nothing in a new updater that was handed
// the run: the swap is its starter's.
void SettleUpdaterSwap();

// The run's switches of cmdLine, with settings that have been loaded already.
CRunOptions RunOptionsOf(const CCommandLine& cmdLine, CSettings settings);

// Hands the options to the worker of the run they ask for; before its Start.
void HandOptions(const CRunOptions& options, CPackWorker& worker);
void HandOptions(const CRunOptions& options, CUpdateWorker& worker);
