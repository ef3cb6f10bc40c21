/*
 * Passes a running update from one process to the next through one environment entry, two
 * inherited handles and a single report. In the old process HandOverTo writes the entry, starts
 * the child and blocks until the child reports, ends, times out or is stopped. In the child,
 * ProgramHandover parses the entry once and keeps it for the others; TakeOverFolderLock must come
 * before ReportStarted, since the report lets the old process go and the files are moved right
 * after it.
 */
#include "update/updater_handover.h"

#include "update/files/folder_lock.h"
#include "update/files/native_fs.h"
#include "update/files/text.h"
#include "update/sign/sha256.h"
#include "update/updater_swap.h"

#include <charconv>

namespace
{

// The old program ends promptly once the new one has reported in; this long the new one waits for that.
constexpr std::chrono::seconds kStarterEndWait{30};

// The whole text must be the number: "12x", an empty text and a value too large for T all fail.
template <typename T> bool ReadNumber(std::string_view text, T& nValue)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), nValue);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Two digits make one byte, so "6162" gives "ab". An empty text is a valid empty value, which is
// how an unset library or mirror travels. strValue is overwritten even when the result is false.
bool ReadHex(std::string_view text, std::string& strValue)
{
    strValue.assign(text.size() / 2, '\0');
    return text.size() % 2 == 0 &&
           (text.empty() || FromHex(text, reinterpret_cast<unsigned char*>(strValue.data()), strValue.size()));
}

// Hex keeps spaces in a name from splitting the space-separated line.
std::string Hex(const std::string& strValue)
{
    return ToHex(reinterpret_cast<const unsigned char*>(strValue.data()), strValue.size());
}

} // namespace

// The fields and their order must match kKeys in ParseHandover, which compares them by position. A
// name "a" with no library, mirror or earlier swaps ends the line with "swapped= name=61 library=
// mirror=".
std::string FormatHandover(const CHandover& handover)
{
    std::string strSwapped;
    for (const std::string& strSha256 : handover.swapped)
    {
        strSwapped += (strSwapped.empty() ? "" : ",") + strSha256;
    }
    return "lock=" + std::to_string(handover.nLock) + " report=" + std::to_string(handover.nReport) +
           " starter=" + std::to_string(handover.nStarter) + " waits=" + (handover.bStarterWaits ? "1" : "0") +
           " swapped=" + strSwapped + " name=" + Hex(handover.strProgramName) + " library=" + Hex(handover.strLibrary) +
           " mirror=" + Hex(handover.strMirror);
}

std::optional<CHandover> ParseHandover(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (!text.empty())
    {
        const std::size_t nSpace = text.find(' ');
        fields.push_back(text.substr(0, nSpace));
        text.remove_prefix(nSpace == std::string_view::npos ? text.size() : nSpace + 1);
    }
    static constexpr std::string_view kKeys[] = {
        "lock=", "report=", "starter=", "waits=", "swapped=", "name=", "library=", "mirror="};
    if (fields.size() != std::size(kKeys))
    {
        return std::nullopt;
    }
    std::string_view values[std::size(kKeys)];
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
    {
        if (!fields[i].starts_with(kKeys[i]))
        {
            return std::nullopt;
        }
        values[i] = fields[i].substr(kKeys[i].size());
    }
    CHandover handover;
    long long nLock = -1;
    long long nReport = -1;
    // Handles are read as long long and refused when negative, as -1 means none. The program name
    // must be there and, like the library, be free of separators: TakeOverFolderLock joins it to
    // the install folder.
    if (!ReadNumber(values[0], nLock) || !ReadNumber(values[1], nReport) || nLock < 0 || nReport < 0 ||
        !ReadNumber(values[2], handover.nStarter) || (values[3] != "0" && values[3] != "1") ||
        !ReadHex(values[5], handover.strProgramName) || !ReadHex(values[6], handover.strLibrary) ||
        !ReadHex(values[7], handover.strMirror) || handover.strProgramName.empty() ||
        handover.strProgramName.find_first_of("/\\") != std::string::npos ||
        handover.strLibrary.find_first_of("/\\") != std::string::npos)
    {
        return std::nullopt;
    }
    handover.nLock = static_cast<intptr_t>(nLock);
    handover.nReport = static_cast<intptr_t>(nReport);
    handover.bStarterWaits = values[3] == "1";
    // An empty list is valid and skips the loop. The decoded bytes only prove that an entry is 64
    // hex digits; the text itself is kept.
    for (std::string_view swapped = values[4]; !swapped.empty();)
    {
        const std::size_t nComma = swapped.find(',');
        const std::string_view sha = swapped.substr(0, nComma);
        unsigned char bytes[32];
        if (sha.size() != 64 || !FromHex(sha, bytes, sizeof bytes))
        {
            return std::nullopt;
        }
        handover.swapped.emplace_back(sha);
        swapped.remove_prefix(nComma == std::string_view::npos ? swapped.size() : nComma + 1);
    }
    return handover;
}

const std::optional<CHandover>& ProgramHandover()
{
    // The static runs its initializer once, so the environment is consulted a single time. A text
    // that does not parse counts as no handover, and the program then acts as one started on its
    // own.
    static const std::optional<CHandover> handover = []() -> std::optional<CHandover>
    {
        const std::optional<std::string> text = TakeEnvironmentVariable(kHandoverVariable);
        return text ? ParseHandover(*text) : std::nullopt;
    }();
    return handover;
}

bool TakeOverFolderLock(std::string& strError)
{
    const std::optional<CHandover>& handover = ProgramHandover();
    if (!handover)
    {
        return true;
    }
    if (!CStartReport::Keep(handover->nReport))
    {
        strError = "the start report handed over is no open handle";
        return false;
    }
    SwapStep("taking-over");
    if (!ProcessFolderLock().Adopt(".", handover->nLock, strError))
    {
        return false;
    }
    // The file this program waits in takes that name once it has reported in.
    std::filesystem::path folder;
    if (CanonicalPath(".", folder))
    {
        SetOwnProgramPath(folder / NativePath(handover->strProgramName));
    }
    return true;
}

bool ReportStarted(std::string& strError)
{
    static bool bReported = false;
    const std::optional<CHandover>& handover = ProgramHandover();
    if (!handover || bReported)
    {
        return true;
    }
    // Set before the work, so a second call returns true at once, even when the first could not
    // place the files.
    bReported = true;
    SwapStep("reporting");
    // The report goes out before the wait below: the old process stays until it hears it, so the
    // other order would use up the full 30 seconds.
    CStartReport::Send(handover->nReport);
    SwapStep("reported");
    // Where the old program's file stays in use while it runs, it is replaced once that process has ended.
    const bool bStarterEnded = !handover->bStarterWaits && WaitForProcessEnd(handover->nStarter, kStarterEndWait);
    // A starter that waits for this process cannot end first, so it is not waited for and counts
    // as still running.
    return PlaceNewUpdater(bStarterEnded, strError);
}

EHandover HandOverTo(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     CHandover handover, std::stop_token stop, CChildProcess& child, std::string& strWhy)
{
    CStartReport report;
    if (!report.Create(strWhy))
    {
        return EHandover::NotStarted;
    }
    // The handover is this function's own copy. The numbers written here mean something in the
    // child only because the same two handles are in the inherit list given to Start.
    handover.nLock = ProcessFolderLock().Handle();
    handover.nReport = report.ChildEnd();
    handover.nStarter = OwnProcessId();
    const std::string strVariable = std::string(kHandoverVariable) + "=" + FormatHandover(handover);
    if (!child.Start(program, arguments, {strVariable}, {handover.nLock, handover.nReport}, strWhy))
    {
        return EHandover::NotStarted;
    }
    // While this process kept the child's end open too, the child letting go of it could not be
    // noticed.
    report.CloseChildEnd();
    SwapStep("started");
    switch (report.Wait(child, kHandoverTimeout, stop))
    {
    case CStartReport::EWait::Reported:
        return EHandover::Started;
    case CStartReport::EWait::Ended:
    {
        // Ended is about the report, not the process, which may still be running. It gets 5
        // seconds to yield an exit status for the message, and is then killed.
        const std::optional<int> nStatus = child.WaitFor(std::chrono::seconds(5));
        child.Kill();
        strWhy = nStatus ? "it ended with exit status " + std::to_string(*nStatus) + " before it reported in"
                         : "it let go of its start report without reporting in";
        return EHandover::NotStarted;
    }
    case CStartReport::EWait::TimedOut:
        child.Kill();
        strWhy = "it did not report in within " + std::to_string(kHandoverTimeout.count()) + " s";
        return EHandover::NotStarted;
    case CStartReport::EWait::Stopped:
        break;
    }
    child.Kill();
    return EHandover::Stopped;
}
