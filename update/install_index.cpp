#include "update/install_index.h"

#include "update/files/atomic_file.h"
#include "update/files/line_fields.h"
#include "update/files/native_fs.h"
#include "update/files/text.h"
#include "update/sign/sha256.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

namespace
{

constexpr std::string_view kHeader = "ZentorUpdate index ";

// The index's numbers have one spelling each; its times may lie before 1970.
template <typename T> bool ParseNumber(std::string_view field, T& nValue)
{
    return ParseDecimal(field, nValue, EDecimalSpelling::OneSpelling);
}

bool ParseFileLine(std::string_view line, CIndexEntry& entry)
{
    std::string_view installed;
    std::string_view sha;
    if (!ParseNumber(NextField(line), entry.stat.nSize) || !ParseNumber(NextField(line), entry.stat.nModifiedNs) ||
        !ParseNumber(NextField(line), entry.stat.nChangedNs) || !ParseNumber(NextField(line), entry.stat.nDevice) ||
        !ParseNumber(NextField(line), entry.stat.nInode) || !ParseNumber(NextField(line), entry.nRecordedNs))
    {
        return false;
    }
    if (!ParseChecksumField(NextField(line), entry.dwChecksum))
    {
        return false;
    }
    sha = NextField(line);
    if (sha != "-" && !IsLowerHex(sha, 64))
    {
        return false;
    }
    entry.strSha256 = sha == "-" ? std::string() : std::string(sha);
    installed = NextField(line);
    if (installed != "i" && installed != "-")
    {
        return false;
    }
    entry.bInstalled = installed == "i";
    entry.strPath = std::string(line);
    return !entry.strPath.empty();
}

bool ParseIdentity(std::string_view& line, uint64_t& nDevice, uint64_t& nInode)
{
    return ParseNumber(NextField(line), nDevice) && ParseNumber(NextField(line), nInode);
}

// The lines between the index's first line and its sum line (each ending in "\n"): the folder's identity first,
// then its files and the folders the program made. False when any is malformed or the folder line is missing.
bool ParseIndexLines(std::string_view lines, CIndexContent& read)
{
    read.entries.reserve(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
    bool bFolderSeen = false;
    std::size_t nPos = 0;
    while (nPos < lines.size())
    {
        const std::size_t nEnd = lines.find('\n', nPos);
        std::string_view line = lines.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        const std::string_view kind = NextField(line);
        if (kind == "folder" && !bFolderSeen)
        {
            bFolderSeen = true;
            if (!ParseIdentity(line, read.nFolderDevice, read.nFolderInode) || !line.empty())
            {
                return false;
            }
        }
        else if (kind == "file" && bFolderSeen)
        {
            CIndexEntry entry;
            if (!ParseFileLine(line, entry))
            {
                return false;
            }
            read.entries.push_back(std::move(entry));
        }
        else if (kind == "made" && bFolderSeen)
        {
            CIndexFolder made;
            if (!ParseIdentity(line, made.nDevice, made.nInode) || line.empty())
            {
                return false;
            }
            made.strPath = std::string(line);
            read.folders.push_back(std::move(made));
        }
        else
        {
            return false;
        }
    }
    return bFolderSeen;
}

} // namespace

namespace
{

template <typename T> void AppendNumber(std::string& strText, T nValue, int nBase = 10)
{
    char sz[24];
    const auto [pEnd, ec] = std::to_chars(sz, sz + sizeof sz, nValue, nBase);
    strText.append(sz, pEnd);
}

} // namespace

std::string FormatIndexBody(const CIndexContent& content)
{
    std::string strText;
    strText.reserve(128 + content.entries.size() * 192);
    strText += kHeader;
    AppendNumber(strText, kInstallIndexVersion);
    strText += "\nfolder ";
    AppendNumber(strText, content.nFolderDevice);
    strText += ' ';
    AppendNumber(strText, content.nFolderInode);
    strText += '\n';
    for (const CIndexEntry& entry : content.entries)
    {
        strText += "file ";
        AppendNumber(strText, entry.stat.nSize);
        strText += ' ';
        AppendNumber(strText, entry.stat.nModifiedNs);
        strText += ' ';
        AppendNumber(strText, entry.stat.nChangedNs);
        strText += ' ';
        AppendNumber(strText, entry.stat.nDevice);
        strText += ' ';
        AppendNumber(strText, entry.stat.nInode);
        strText += ' ';
        AppendNumber(strText, entry.nRecordedNs);
        strText += ' ';
        const std::size_t nChecksum = strText.size();
        AppendNumber(strText, entry.dwChecksum, 16);
        strText.insert(nChecksum, 8 - (strText.size() - nChecksum), '0');
        strText += ' ';
        strText += entry.strSha256.empty() ? std::string_view("-") : std::string_view(entry.strSha256);
        strText += entry.bInstalled ? " i " : " - ";
        strText += entry.strPath;
        strText += '\n';
    }
    for (const CIndexFolder& folder : content.folders)
    {
        strText += "made ";
        AppendNumber(strText, folder.nDevice);
        strText += ' ';
        AppendNumber(strText, folder.nInode);
        strText += ' ';
        strText += folder.strPath;
        strText += '\n';
    }
    return strText;
}

std::string FormatIndex(const CIndexContent& content)
{
    std::string strText = FormatIndexBody(content);
    strText += "sum " + CSha256::HexOf(strText) + "\n";
    return strText;
}

EIndexLoad ParseIndex(std::string_view text, const CIndexStat& folder, CIndexContent& content)
{
    content = {};
    const std::size_t nFirstEnd = text.find('\n');
    if (nFirstEnd == std::string_view::npos || !text.starts_with(kHeader))
    {
        return EIndexLoad::Damaged;
    }
    int nVersion = 0;
    if (!ParseNumber(text.substr(kHeader.size(), nFirstEnd - kHeader.size()), nVersion))
    {
        return EIndexLoad::Damaged;
    }
    if (nVersion != kInstallIndexVersion)
    {
        return EIndexLoad::OtherVersion;
    }
    // The sum line closes the text: whatever is cut off, appended or changed above it is told by the sum.
    if (!text.ends_with('\n'))
    {
        return EIndexLoad::Damaged;
    }
    const std::size_t nSumStart = text.rfind('\n', text.size() - 2) + 1;
    const std::string_view sumLine = text.substr(nSumStart, text.size() - 1 - nSumStart);
    if (nSumStart <= nFirstEnd || !sumLine.starts_with("sum ") ||
        sumLine.substr(4) != CSha256::HexOf(text.substr(0, nSumStart)))
    {
        return EIndexLoad::Damaged;
    }
    CIndexContent read;
    if (!ParseIndexLines(text.substr(nFirstEnd + 1, nSumStart - nFirstEnd - 1), read))
    {
        return EIndexLoad::Damaged;
    }
    if (!folder.IsUsable() || read.nFolderDevice != folder.nDevice || read.nFolderInode != folder.nInode)
    {
        return EIndexLoad::OtherFolder;
    }
    content = std::move(read);
    return EIndexLoad::Loaded;
}

EIndexLoad LoadIndexFile(const std::filesystem::path& path, const CIndexStat& folder, CIndexContent& content,
                         std::string* pText)
{
    content = {};
    // Not through a link: an index that is no file of the program's own vouches for nothing.
    CNativeFile file;
    if (!file.Open(path, kOpenRead | kOpenNoFollow | kOpenNonBlocking))
    {
        return errno == ENOENT ? EIndexLoad::Missing : EIndexLoad::Damaged;
    }
    CFileInfo info;
    if (!file.Stat(info) || info.eType != EFileType::Regular || info.nSize > kMaxIndexBytes)
    {
        return EIndexLoad::Damaged;
    }
    std::string strText(static_cast<std::size_t>(info.nSize), '\0');
    char cMore = 0;
    if (file.ReadAt(strText.data(), strText.size(), 0) != static_cast<int64_t>(strText.size()) ||
        file.ReadAt(&cMore, 1, info.nSize) != 0)
    {
        return EIndexLoad::Damaged;
    }
    const EIndexLoad result = ParseIndex(strText, folder, content);
    if (result == EIndexLoad::Loaded)
    {
        content.stamp = {info.nModifiedNs, info.nVolume};
        if (pText != nullptr)
        {
            *pText = std::move(strText);
        }
    }
    return result;
}

namespace
{

// The index file's stamp is the moment of its last write. An entry whose change time is not older than that stamp
// is racy at the next start, and the files a run has just put in place (their modification time their archive's)
// were mostly changed in the clock tick the index is written in. So the written index's last byte is written again, a
// little later each time, until the file system's clock has moved past every such change time; the stamp is still that
// of a write after every stat the index records, so any later change to a file still gets a change time no older than
// it. A file system whose clock moves in steps longer than kMaxWaitNs is left as it is: its racy files are read again,
// as before.
bool StampAfter(CNativeFile& file, const std::string& text, const std::vector<CIndexEntry>& entries)
{
    constexpr int64_t kMaxWaitNs = 2'200'000'000;
    CFileInfo info;
    if (entries.empty() || text.empty() || !file.Stat(info))
    {
        return true;
    }
    int64_t nNewestNs = 0;
    for (const CIndexEntry& entry : entries)
    {
        // One whose modification time is racy is read again whatever the stamp says.
        if (entry.stat.nDevice == info.nVolume && entry.stat.nModifiedNs <= entry.nRecordedNs - kRacyMarginNs)
        {
            nNewestNs = std::max({nNewestNs, entry.stat.nModifiedNs, entry.stat.nChangedNs});
        }
    }
    std::chrono::milliseconds step(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kMaxWaitNs);
    while (nNewestNs >= info.nModifiedNs && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(50));
        if (!file.WriteAllAt(&text.back(), 1, text.size() - 1) || !file.Stat(info))
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool WriteIndexFile(const std::filesystem::path& path, const std::string& text, const std::vector<CIndexEntry>& entries)
{
    // A link at the index's name is left as it is, and the reason says so.
    CFileInfo info;
    if (StatPath(path, info, false) && info.eType == EFileType::Link)
    {
        errno = ELOOP;
        return false;
    }
    bool bWritten = false;
    int nErrno = 0;
    {
        CAtomicFile file;
        bWritten = file.Create(path, 0644) && file.File().WriteAll(text.data(), text.size()) &&
                   StampAfter(file.File(), text, entries) && file.Commit();
        nErrno = errno;
    }
    // The temporary file's removal must not hide why the write failed.
    errno = nErrno;
    return bWritten;
}

bool IsRacy(const CIndexEntry& entry, const CIndexStamp& stamp)
{
    if (entry.stat.nModifiedNs > entry.nRecordedNs - kRacyMarginNs)
    {
        return true;
    }
    if (stamp.nModifiedNs > 0 && stamp.nDevice == entry.stat.nDevice)
    {
        return std::max(entry.stat.nModifiedNs, entry.stat.nChangedNs) >= stamp.nModifiedNs;
    }
    return entry.stat.nChangedNs > entry.nRecordedNs - kRacyMarginNs;
}

bool IsTrusted(const CIndexEntry& entry, const CIndexStat& now, const CIndexStamp& stamp)
{
    return !now.bFolder && !entry.stat.bFolder && now.IsUsable() && entry.stat.IsUsable() && now == entry.stat &&
           !IsRacy(entry, stamp);
}

bool RecordsContent(const CIndexEntry& entry, uint32_t dwChecksum, const CReleaseFileEntry* pSigned)
{
    return entry.dwChecksum == dwChecksum &&
           (pSigned == nullptr || (entry.stat.nSize == pSigned->nSize && entry.strSha256 == pSigned->strSha256));
}
