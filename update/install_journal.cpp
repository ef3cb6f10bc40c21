/*
 * Keeps an append-only text record of files and made folders, bound to one install folder by its
 * device and inode. AppendInstallJournal turns a batch into lines and adds them in one write, with
 * a head in front when the file is empty. LoadInstallJournal checks that head against the folder
 * it is given, then has ParseLine read the lines in order up to the first that is malformed or
 * unfinished. Both sides build the folder line with FolderLine, so writer and reader must change
 * together.
 */
#include "update/install_journal.h"

#include "update/files/native_file.h"
#include "update/files/safe_path.h"
#include "update/lists/patch_list.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace
{

constexpr std::string_view kHeader = "ZentorUpdate journal 1\n";

// A field counts only when a space follows it, so the last part of a line is left in rest whole: a
// path may hold spaces.
bool NextField(std::string_view& rest, std::string_view& field)
{
    const std::size_t nSpace = rest.find(' ');
    if (nSpace == std::string_view::npos)
    {
        return false;
    }
    field = rest.substr(0, nSpace);
    rest.remove_prefix(nSpace + 1);
    return true;
}

// The number must fill the whole field: from_chars stops at the x of "12x", short of the end, and
// that is refused, as is a value too large for T.
template <typename T> bool ParseNumber(std::string_view text, T& nValue, int nBase = 10)
{
    if (text.empty())
    {
        return false;
    }
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), nValue, nBase);
    return ec == std::errc() && p == text.data() + text.size();
}

std::string FolderLine(const CIndexStat& folder)
{
    return "folder " + std::to_string(folder.nDevice) + " " + std::to_string(folder.nInode) + "\n";
}

// One "file" or "made" line into journal; false when it does not read as one.
bool ParseLine(std::string_view line, CInstallJournal& journal)
{
    std::string_view word;
    if (!NextField(line, word))
    {
        return false;
    }
    if (word == "file")
    {
        // The checksum's length is checked apart because from_chars would also take fewer digits.
        // What remains of line after three fields is the path, held to the path rules before it
        // enters the journal.
        std::string_view size, checksum, sha256;
        CInstallClaim claim;
        if (!NextField(line, size) || !NextField(line, checksum) || !NextField(line, sha256) ||
            !ParseNumber(size, claim.nSize) || checksum.size() != 8 || !ParseNumber(checksum, claim.dwChecksum, 16) ||
            (sha256 != "-" &&
             (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string_view::npos)) ||
            line.empty() || WhyNotListable(line) || !IsSafeRelativePath(line))
        {
            return false;
        }
        claim.strSha256 = sha256 == "-" ? std::string() : std::string(sha256);
        claim.strPath = line;
        journal.files.push_back(std::move(claim));
        return true;
    }
    if (word == "made")
    {
        std::string_view device, inode;
        CIndexFolder folder;
        if (!NextField(line, device) || !NextField(line, inode) || !ParseNumber(device, folder.nDevice) ||
            !ParseNumber(inode, folder.nInode) || line.empty() || WhyNotListable(line) || !IsSafeRelativePath(line))
        {
            return false;
        }
        folder.strPath = line;
        journal.folders.push_back(std::move(folder));
        return true;
    }
    return false;
}

} // namespace

bool AppendInstallJournal(const std::filesystem::path& path, const CIndexStat& folder, const CInstallJournal& add)
{
    std::string strText;
    for (const CInstallClaim& claim : add.files)
    {
        // Eight digits and the closing null: 0x2a becomes "0000002a", the fixed width ParseLine
        // demands.
        char szChecksum[9];
        std::snprintf(szChecksum, sizeof szChecksum, "%08x", claim.dwChecksum);
        strText += "file " + std::to_string(claim.nSize) + " " + szChecksum + " " +
                   (claim.strSha256.empty() ? std::string("-") : claim.strSha256) + " " + claim.strPath + "\n";
    }
    for (const CIndexFolder& made : add.folders)
    {
        strText +=
            "made " + std::to_string(made.nDevice) + " " + std::to_string(made.nInode) + " " + made.strPath + "\n";
    }
    // An empty batch succeeds without creating a journal.
    if (strText.empty())
    {
        return true;
    }
    CNativeFile file;
    CFileInfo info;
    if (!file.Open(path, kOpenWrite | kOpenCreate | kOpenAppend | kOpenNoFollow, 0644) || !file.Stat(info))
    {
        return false;
    }
    // Written where it stands: never through a second name of another file (a hard link).
    if (info.eType != EFileType::Regular || info.nLinks > 1)
    {
        // No system call has failed here, so errno is set by hand for the caller.
        errno = EINVAL;
        return false;
    }
    // A new journal, or one a killed run left without its head, starts with it.
    if (info.nSize == 0)
    {
        strText = std::string(kHeader) + FolderLine(folder) + strText;
    }
    // One write for the batch, on the disk with the batch's own flush, before any of its files takes its place.
    return file.WriteAll(strText.data(), strText.size()) && file.CloseForVolumeFlush();
}

CInstallJournal LoadInstallJournal(const std::filesystem::path& path, const CIndexStat& folder)
{
    CInstallJournal journal;
    CNativeFile file;
    CFileInfo info;
    if (!file.Open(path, kOpenRead | kOpenNoFollow) || !file.Stat(info) || info.eType != EFileType::Regular ||
        info.nSize > kMaxIndexBytes)
    {
        return journal;
    }
    std::string strText(static_cast<std::size_t>(info.nSize), '\0');
    // A read may return fewer bytes than asked for, so it goes on from nRead; an error or an early
    // end yields an empty journal.
    for (std::size_t nRead = 0; nRead < strText.size();)
    {
        const int64_t n = file.ReadAt(strText.data() + nRead, strText.size() - nRead, nRead);
        if (n <= 0)
        {
            return journal;
        }
        nRead += static_cast<std::size_t>(n);
    }
    std::string_view text = strText;
    const std::string strFolder = FolderLine(folder);
    // The header test comes first: substr would throw on a text shorter than the header.
    if (!text.starts_with(kHeader) || !text.substr(kHeader.size()).starts_with(strFolder))
    {
        return journal; // of another folder: a copied or moved install
    }
    text.remove_prefix(kHeader.size() + strFolder.size());
    // Only lines closed by a newline are read, so a last line cut off in mid-write is dropped.
    for (std::size_t nEnd = text.find('\n'); nEnd != std::string_view::npos; nEnd = text.find('\n'))
    {
        if (!ParseLine(text.substr(0, nEnd), journal))
        {
            // The entries read before the malformed line are kept.
            break;
        }
        text.remove_prefix(nEnd + 1);
    }
    return journal;
}
