#pragma once

#include "update/files/native_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// An updater handing its run over to the new updater it fetched: the new program is started from the file it waits
// in (kNewProgramName) with the same switches in the same folder, and inherits the folder lock (so no other updater
// can start in between: the lock holds while either process holds it) and one end of a start report. Once it holds
// the lock and has read its settings (and, in the window on Linux, loaded the new window library) it reports in,
// takes the program's place (updater_swap.h) and runs the update; the old process ends (in the console once the
// new one has ended, with its exit status). Until the report the old one stays in charge, and goes on with the run
// itself when the new one ends or does not report within kHandoverTimeout.

// The environment entry the new program finds the handover in.
constexpr const char* kHandoverVariable = "ZENTORUPDATE_HANDOVER";
// How long the old program waits for the new one to report in.
constexpr std::chrono::seconds kHandoverTimeout{60};

struct CHandover
{
    intptr_t nLock = -1;   // the folder lock's handle
    intptr_t nReport = -1; // the start report's end
    int64_t nStarter = 0;  // the old program's process id
    // Whether the old program waits for the new one's end (the console): then its file stays in use (Windows).
    bool bStarterWaits = false;
    // The SHA-256 of every program swapped to since the player started the updater: a swap to one of them again is
    // refused, so a release whose updater never matches its own listing cannot make the updaters take turns.
    std::vector<std::string> swapped;
    std::string strProgramName; // the old program's file name, which the new one takes (UTF-8)
    std::string strLibrary;     // the waiting new window library, which the new program loads (empty: the usual)
    std::string strMirror;      // the mirror the run used, selected again in the new program (empty: none)
};

// One line of "key=value" fields, and back; nothing for another text. The names go hex-encoded.
std::string FormatHandover(const CHandover& handover);
std::optional<CHandover> ParseHandover(std::string_view text);

// The handover this program was started with, taken out of the environment at the first call (main calls it first
// thing, before any other thread runs) so that no program it starts sees it; nothing for a start of its own.
const std::optional<CHandover>& ProgramHandover();

// In the new program, before anything else is touched: takes over the folder lock it was handed, and goes by the
// old program's file name from here on. False, with the reason, when what was handed is unusable: the program
// then ends, and its starter goes on.
bool TakeOverFolderLock(std::string& strError);

// In the new program, once it holds the lock and can run: tells the old one (once; nothing without a handover),
// then takes the program's place (PlaceNewUpdater). False, with the reason, when the place could not be taken: the
// run goes on all the same, and a later start settles the folder.
bool ReportStarted(std::string& strError);

// In the old program, once the swap is recorded: starts program (the waiting new program) with arguments (the
// switches) and handover's other fields, the lock and the report's end, and waits for its report. Started: the run
// is the new program's (child is it). NotStarted, with the reason in strWhy: it could not be started, ended, or
// did not report in time, and has been ended. Stopped: the stop request came first, and it has been ended.
enum class EHandover
{
    Started,
    NotStarted,
    Stopped,
};
EHandover HandOverTo(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     CHandover handover, std::stop_token stop, CChildProcess& child, std::string& strWhy);
