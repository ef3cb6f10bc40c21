#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Swapping the running updater's program files (the program, on Linux with its window library) for the new ones a
// signed release carries, in the top of the install folder, so that a kill at any moment leaves one working
// updater there under the program's own name and the next start finishes or undoes what was begun. Every name is
// relative to the current folder; the caller holds the folder lock.
//
// The new files wait, verified, under names of the program's own (kNewProgramName, kNewLibraryName) while a record
// of the swap (kSwapRecordName) says what is to go where. The new program is started from its own waiting file
// (updater_handover.h) and takes the program's place only once it has started and reported in, so a new program
// that cannot run never takes it: until then the folder's program is the old one, untouched. Then the program
// moves first and the library after it (Linux): a kill between the two leaves the new program with the old library,
// which the next start (the new program, before it loads a library) replaces with the waiting new one. On Windows
// the running old program's file cannot be replaced: the new one waits for the old process to end and then
// replaces it in one move; only where the old process stays (it waits for the new one's end, in the console) is
// the old file renamed aside (kOldProgramName) and the new one moved into its name right after, and the aside
// file goes at a later start, once no process runs from it.

// A file's content as the swap tells it: its SHA-256 (64 lower-case hex digits), size and manifest checksum; no
// SHA-256 for a file that is not there.
struct CFileDigest
{
    std::string strSha256;
    uint64_t nSize = 0;
    uint32_t dwChecksum = 0;
    bool Exists() const { return !strSha256.empty(); }
    bool SameContent(const CFileDigest& other) const { return strSha256 == other.strSha256 && nSize == other.nSize; }
};

// The digest of a regular file (read whole); an empty one when there is none, or it cannot be read.
CFileDigest DigestOfFile(const std::filesystem::path& path);

// One file of a swap: its name in the top folder, what it holds now and what it is to hold.
struct CSwapFile
{
    std::string strName; // UTF-8, no folder
    CFileDigest old;     // empty: there is none yet
    CFileDigest next;
};

// The files one swap replaces: the running program's file (whatever it is called) and, on Linux when it goes
// too, the window library beside it.
struct CSwapPlan
{
    CSwapFile program;
    std::optional<CSwapFile> library;
};

// The record of a swap, as text, and read back; nothing for a text that is not one.
std::string FormatSwapRecord(const CSwapPlan& plan);
std::optional<CSwapPlan> ParseSwapRecord(std::string_view text);

// In the old program, once the new files wait verified: records the swap. False, with the reason, when the record
// could not be written.
bool RecordSwap(const CSwapPlan& plan, std::string& strError);
// In the old program, when the new one did not start: the record and the waiting files go.
void AbandonSwap();

// In the new program, once it has reported in: the recorded swap is carried out, the program's file first (on
// Windows, bStarterEnded: the old process has ended, so its file can be replaced in one move), then the library.
// False, with the reason, when it could not be; a start after that finishes it.
bool PlaceNewUpdater(bool bStarterEnded, std::string& strError);

// At a start, holding the folder lock and before the window library is loaded, in a program that was not handed
// a run: what a swap a kill interrupted left is made whole. With a record, the program in the folder decides: the
// new one gets the waiting new library if the old one is still beside it; the old one stays with its own. Then
// the record and the waiting and aside files go. Without one, any such files left over go.
enum class EInterruptedSwap
{
    None,       // no swap was under way
    Finished,   // the new program is in place (and now its library)
    RolledBack, // the old program is in place: the next update run swaps again
    Unknown,    // the record was unreadable, or the program is neither: nothing was moved
};
EInterruptedSwap FinishInterruptedSwap();

// The steps of a swap and its handover, for the tests: where ZENTORUPDATE_TEST_KILL_AT names the step the process
// ends itself at once, as a kill would end it (the kill matrix); where ZENTORUPDATE_TEST_PAUSE_AT names it, it
// waits 1.5 s there (a start racing the handover). Nothing happens without those variables.
void SwapStep(const char* pszStep);
