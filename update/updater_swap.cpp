/*
 * Replaces the updater's program file, and a window library if there is one, by renames that a
 * record on disk makes recoverable. RecordSwap stores the digests of the old and new content
 * before anything moves; PlaceNewUpdater reads that record back, renames the waiting files into
 * place and drops the record last. If a record is still there at a later start,
 * FinishInterruptedSwap compares the files with its digests to complete the swap or clear it away.
 * Names are relative, so all of this works on the current folder.
 */
#include "update/updater_swap.h"

#include "update/files/checksum_stream.h"
#include "update/files/local_error.h"
#include "update/files/native_file.h"
#include "update/files/native_fs.h"
#include "update/files/native_process.h"
#include "update/files/small_file.h"
#include "update/files/updater_files.h"
#include "update/sign/sha256.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// ParseSwapRecord wants exactly this first line, so a record that begins otherwise is treated as
// unreadable.
constexpr std::string_view kRecordHeader = "ZentorUpdate swap 1\n";

fs::path Top(std::string_view strName)
{
    return NativePath(strName);
}

// Reads errno, so it has to be called before anything else can change it. It returns false so that
// callers can return its result directly.
bool Fail(std::string& strError, const std::string& strWhat, const std::string& strName)
{
    strError = strWhat + ": " + LocalErrorDetail(errno, strName);
    return false;
}

void RemoveIfThere(const char* pszName)
{
    RemoveFile(Top(pszName));
}

bool Exists(const char* pszName)
{
    CFileInfo info;
    return StatPath(Top(pszName), info, false);
}

// This deletes the waiting files as well, so it may run only when no recorded swap still needs
// them.
void RemoveWaitingAndAside()
{
    for (const char* pszName : {kNewProgramName, kNewLibraryName, kOldProgramName, kOldLibraryName})
    {
        if (Exists(pszName))
        {
            RemoveIfThere(pszName);
        }
    }
}

// A missing file is written as "-" because ReadWord refuses an empty word.
void AppendDigest(std::string& strText, const CFileDigest& digest)
{
    strText += digest.Exists() ? digest.strSha256 : "-";
    strText += ' ';
    strText += std::to_string(digest.nSize);
    strText += ' ';
    strText += std::to_string(digest.dwChecksum);
}

// The word must be followed by a space: "ab cd" gives "ab" and leaves "cd", and a further call on
// "cd" fails. That leaves the name, the last part of a line, to the caller.
bool ReadWord(std::string_view& line, std::string_view& word)
{
    const std::size_t nSpace = line.find(' ');
    if (nSpace == std::string_view::npos || nSpace == 0)
    {
        return false;
    }
    word = line.substr(0, nSpace);
    line.remove_prefix(nSpace + 1);
    return true;
}

template <typename T> bool ReadNumber(std::string_view text, T& nValue)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), nValue);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// On failure the line may be partly consumed, so the caller has to give up the whole line.
bool ReadDigest(std::string_view& line, CFileDigest& digest)
{
    std::string_view sha;
    std::string_view size;
    std::string_view checksum;
    if (!ReadWord(line, sha) || !ReadWord(line, size) || !ReadWord(line, checksum))
    {
        return false;
    }
    unsigned char bytes[32];
    if (sha != "-" && !FromHex(sha, bytes, sizeof bytes))
    {
        return false;
    }
    digest.strSha256 = sha == "-" ? std::string() : std::string(sha);
    return ReadNumber(size, digest.nSize) && ReadNumber(checksum, digest.dwChecksum);
}

// "<kind> <old: sha or -, size, checksum> <new: sha, size, checksum> <name>"
bool ReadFileLine(std::string_view line, std::string_view kind, CSwapFile& file)
{
    std::string_view word;
    // After the kind and two digests of three words each, the rest of the line is the name, which
    // may therefore contain spaces. Separators, "." and ".." are refused because the name is used
    // as a file directly in the folder. The new file must have a digest, while the old one may be
    // missing.
    if (!ReadWord(line, word) || word != kind || !ReadDigest(line, file.old) || !ReadDigest(line, file.next) ||
        !file.next.Exists() || line.empty() || line.find_first_of("/\\") != std::string_view::npos || line == "." ||
        line == "..")
    {
        return false;
    }
    file.strName = std::string(line);
    return true;
}

// Whether the file strName holds digest's content.
bool Holds(std::string_view strName, const CFileDigest& digest)
{
    return DigestOfFile(Top(strName)).SameContent(digest);
}

// A missing and a malformed record both give nothing; FinishInterruptedSwap checks for the file
// first to tell them apart.
std::optional<CSwapPlan> ReadRecord()
{
    const std::optional<std::string> record = ReadSmallFile(kSwapRecordName);
    return record ? ParseSwapRecord(*record) : std::nullopt;
}

} // namespace

// A file that is missing, not regular or fails during reading gives an empty digest, never one of
// partial content. Callers therefore see an unreadable file as an absent one.
CFileDigest DigestOfFile(const fs::path& path)
{
    CNativeFile file;
    CFileInfo info;
    if (!file.Open(path, kOpenRead | kOpenNoFollow) || !file.Stat(info) || info.eType != EFileType::Regular)
    {
        return {};
    }
    CSha256 sha256;
    CChecksumStream sum;
    CByteBuffer buffer(1 << 16);
    for (int64_t n; (n = file.ReadSome(buffer.data(), buffer.size())) != 0;)
    {
        if (n < 0)
        {
            return {};
        }
        sha256.Add(buffer.data(), static_cast<std::size_t>(n));
        sum.Add(buffer.data(), static_cast<std::size_t>(n));
    }
    const CSha256::Digest digest = sha256.Finish();
    return {ToHex(digest.data(), digest.size()), sum.Size(), sum.Sum()};
}

std::string FormatSwapRecord(const CSwapPlan& plan)
{
    std::string strText(kRecordHeader);
    const auto line = [&strText](const char* pszKind, const CSwapFile& file)
    {
        strText += pszKind;
        strText += ' ';
        AppendDigest(strText, file.old);
        strText += ' ';
        AppendDigest(strText, file.next);
        strText += ' ';
        strText += file.strName;
        strText += '\n';
    };
    line("program", plan.program);
    if (plan.library)
    {
        line("library", *plan.library);
    }
    return strText;
}

std::optional<CSwapPlan> ParseSwapRecord(std::string_view text)
{
    // The closing newline shows that the last line is whole. The loop below also depends on it:
    // each find succeeds, so nEnd + 1 never wraps round to 0.
    if (!text.starts_with(kRecordHeader) || !text.ends_with('\n'))
    {
        return std::nullopt;
    }
    text.remove_prefix(kRecordHeader.size());
    std::vector<std::string_view> lines;
    while (!text.empty())
    {
        const std::size_t nEnd = text.find('\n');
        lines.push_back(text.substr(0, nEnd));
        text.remove_prefix(nEnd + 1);
    }
    CSwapPlan plan;
    if (lines.empty() || lines.size() > 2 || !ReadFileLine(lines[0], "program", plan.program))
    {
        return std::nullopt;
    }
    if (lines.size() == 2)
    {
        plan.library.emplace();
        if (!ReadFileLine(lines[1], "library", *plan.library))
        {
            return std::nullopt;
        }
    }
    return plan;
}

bool RecordSwap(const CSwapPlan& plan, std::string& strError)
{
    if (!WriteSmallFileAtomically(kSwapRecordName, FormatSwapRecord(plan)))
    {
        return Fail(strError, "cannot record the swap", kSwapRecordName);
    }
    SwapStep("recorded");
    return true;
}

void AbandonSwap()
{
    SwapStep("abandoning");
    // The record first: without it the waiting files are leftovers any start removes.
    RemoveIfThere(kSwapRecordName);
    RemoveWaitingAndAside();
}

// The plan comes from the disk because another process recorded it. On failure the record stays,
// which lets FinishInterruptedSwap sort out the folder later.
bool PlaceNewUpdater(bool bStarterEnded, std::string& strError)
{
    const std::optional<CSwapPlan> plan = ReadRecord();
    if (!plan)
    {
        strError = std::string("the record of the swap cannot be read: ") + kSwapRecordName;
        return false;
    }
    const std::string& strProgram = plan->program.strName;
#if defined(_WIN32)
    // The waiting file is this process's own: it may be renamed, and it replaces the old program's file in one move
    // once no process runs from that.
    bool bPlaced = false;
    // The ended process's file may stay mapped for a moment.
    for (int i = 0; bStarterEnded && !bPlaced && i < 20; ++i)
    {
        // Up to 20 tries, 100 ms apart, give about 2 seconds. With the starter still running the
        // loop is skipped altogether.
        bPlaced = MoveFileOver(Top(kNewProgramName), Top(strProgram));
        if (!bPlaced)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Windows lets the file of a running program be renamed but not replaced, so the old one steps
    // aside first. Between the two renames no file has the program's name.
    if (!bPlaced)
    {
        if (!MoveFileOver(Top(strProgram), Top(kOldProgramName)))
        {
            return Fail(strError, "cannot rename the old program aside", strProgram);
        }
        SwapStep("aside");
        if (!MoveFileOver(Top(kNewProgramName), Top(strProgram)))
        {
            // Moving the old program back may change errno, and Fail should report why the new one
            // could not be moved in.
            const int nErrno = errno;
            MoveFileOver(Top(kOldProgramName), Top(strProgram));
            errno = nErrno;
            return Fail(strError, "cannot move the new program in", strProgram);
        }
    }
#else
    (void)bStarterEnded;
    // Here a rename can replace the file of a running program, which keeps using the old content,
    // so the starter's state does not matter.
    if (!MoveFileOver(Top(kNewProgramName), Top(strProgram)))
    {
        return Fail(strError, "cannot move the new program in", strProgram);
    }
#endif
    // On disk before the library follows, so that after a crash the library is never newer than the program.
    FlushFolder(".");
    SwapStep("placed-program");
    // If this move fails, the new program is already in place and the record remains, so a later
    // start can still bring the library in.
    if (plan->library && !MoveFileOver(Top(kNewLibraryName), Top(plan->library->strName)))
    {
        return Fail(strError, "cannot move the new window library in", plan->library->strName);
    }
    // The renames must be on disk before the record goes, or a crash could lose both them and the
    // means to repair them.
    FlushFolder(".");
    SwapStep("placed");
    RemoveIfThere(kSwapRecordName);
    // On Windows the aside file is the old process's while it runs: a later start removes it.
    RemoveIfThere(kOldProgramName);
    return true;
}

// Decides by content, not by how far the swap got. Killed after "recorded", the program still
// matches the old digest: the waiting files are deleted and the result is RolledBack. Killed after
// "aside", the program is missing and a whole waiting file is moved in: Finished. An unreadable
// record, or a program matching neither digest, gives Unknown.
EInterruptedSwap FinishInterruptedSwap()
{
    if (!Exists(kSwapRecordName))
    {
        RemoveWaitingAndAside();
        return EInterruptedSwap::None;
    }
    const std::optional<CSwapPlan> plan = ReadRecord();
    EInterruptedSwap eEnd = EInterruptedSwap::Unknown;
    if (plan)
    {
        const std::string& strProgram = plan->program.strName;
        CFileDigest program = DigestOfFile(Top(strProgram));
        if (!program.Exists())
        {
            // Windows: killed between the two renames. The program goes back under its name, the new one when it
            // waits whole.
            if (Holds(kNewProgramName, plan->program.next))
            {
                MoveFileOver(Top(kNewProgramName), Top(strProgram));
            }
            else if (Holds(kOldProgramName, plan->program.old))
            {
                MoveFileOver(Top(kOldProgramName), Top(strProgram));
            }
            // Digested again since the move may have failed or neither file may have matched; the
            // outcome rests on what is there now.
            program = DigestOfFile(Top(strProgram));
        }
        if (program.SameContent(plan->program.next))
        {
            // The library follows only a program that is already the new one, and only if the
            // waiting copy matches its recorded digest.
            if (plan->library && !Holds(plan->library->strName, plan->library->next) &&
                Holds(kNewLibraryName, plan->library->next))
            {
                MoveFileOver(Top(kNewLibraryName), Top(plan->library->strName));
            }
            eEnd = EInterruptedSwap::Finished;
        }
        else if (program.SameContent(plan->program.old))
        {
            eEnd = EInterruptedSwap::RolledBack;
        }
        FlushFolder(".");
    }
    // The record goes before the waiting files, as in AbandonSwap: if this is cut short, the next
    // start finds plain leftovers.
    RemoveIfThere(kSwapRecordName);
    RemoveWaitingAndAside();
    return eEnd;
}

// Lets a test kill the process or hold it for 1.5 seconds at a named step. The names passed by
// callers are what the two variables are compared with, so renaming a step changes which value
// triggers it.
void SwapStep(const char* pszStep)
{
    const char* pszKill = std::getenv("ZENTORUPDATE_TEST_KILL_AT");
    if (pszKill != nullptr && std::strcmp(pszKill, pszStep) == 0)
    {
        KillOwnProcess();
    }
    const char* pszPause = std::getenv("ZENTORUPDATE_TEST_PAUSE_AT");
    if (pszPause != nullptr && std::strcmp(pszPause, pszStep) == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
}
