#include "app/run_start.h"

#include "app/command_line.h"
#include "app/folder_guard.h"
#include "publish/pack_worker.h"
#include "update/files/program_files.h"
#include "update/net/bandwidth.h"
#include "update/update_worker.h"
#include "update/updater_handover.h"
#include "update/updater_swap.h"

#include <cstdio>

std::optional<CStartRefusal> StartRun(const CCommandLine& cmdLine, CRunOptions& options)
{
    if (std::optional<std::string> refused = LockCurrentFolder())
    {
        return CStartRefusal{CStartRefusal::EReason::FolderBusy, std::move(*refused)};
    }
    SettleUpdaterSwap();
    CSettings settings;
    std::string strError;
    if (!LoadSettings(kSettingsFileName, cmdLine, settings, strError))
    {
        return CStartRefusal{CStartRefusal::EReason::Settings, std::move(strError)};
    }
    options = RunOptionsOf(cmdLine, std::move(settings));
    // The lock is held and the settings read: a new updater can run, and the one that started it may end. The new
    // one then takes the program's name; when it cannot, a later start settles the folder.
    if (std::string strError; !ReportStarted(strError))
    {
        std::fprintf(stderr, "ZentorUpdate: %s\n", strError.c_str());
    }
    return std::nullopt;
}

void SettleUpdaterSwap()
{
    static bool bSettled = false;
    if (!bSettled && !ProgramHandover())
    {
        bSettled = true;
        FinishInterruptedSwap();
    }
}

CRunOptions RunOptionsOf(const CCommandLine& cmdLine, CSettings settings)
{
    CRunOptions options;
    options.bPack = cmdLine.HasSwitch("pack");
    options.bDeleteAfterPack = cmdLine.HasSwitch("delete");
    options.strSignFile = cmdLine.GetSwitchValue("sign").value_or("");
    options.previousFolders = cmdLine.GetSwitchValues("previous");
    options.settings = std::move(settings);
    return options;
}

void HandOptions(const CRunOptions& options, CPackWorker& worker)
{
    worker.SetReleaseKeyFile(options.strSignFile);
    worker.SetPreviousReleases(options.previousFolders);
    worker.SetThreads(options.settings.nPackThreads);
}

void HandOptions(const CRunOptions& options, CUpdateWorker& worker)
{
    worker.SetReleaseKey(ReleaseKeyOf(options.settings));
    worker.SetConnections(options.settings.nConnections);
    worker.SetFullVerify(options.settings.bFullVerify);
    worker.SetProgramArguments(options.programArguments, options.bWaitsForNewUpdater);
    // One limit for every transfer of the process: the run's connections share it.
    SetBandwidthLimit(options.settings.nMaxRateKiB * 1024);
}
