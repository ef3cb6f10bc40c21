#include "update/update_worker.h"

#include "update/archive_fetch.h"
#include "update/fetch_ahead.h"
#include "update/files/checksum_stream.h"
#include "update/files/file_entry.h"
#include "update/files/local_error.h"
#include "update/files/safe_path.h"
#include "update/files/win_path.h"
#include "update/mirror_sources.h"
#include "update/net/http_transfer.h"
#include "update/net/transfer_failure.h"
#include "update/patch_install.h"
#include "update/sign/sha256.h"
#include "update/stop_guard_view.h"
#include "update/zip/pack_archive.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace
{

// The file name and extension of a path, the folder part dropped (both separators count, as _splitpath).
std::string FileNameOf(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of("\\/");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// A path as compared with another: ASCII letters lower-cased, every separator a backslash.
std::string ComparablePath(std::string_view strPath)
{
    std::string strResult(strPath);
    for (char& c : strResult)
    {
        if (c == '/')
        {
            c = '\\';
        }
        else if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (!strResult.empty() && strResult.back() == '\\')
    {
        strResult.pop_back();
    }
    return strResult;
}

// Checks an extracted file against the manifest's checksum as its bytes are written.
class CManifestChecksumCheck : public CExtractCheck
{
public:
    explicit CManifestChecksumCheck(uint32_t dwExpected) : m_dwExpected(dwExpected) {}
    void OnData(const unsigned char* pData, std::size_t nSize) override { m_sum.Add(pData, nSize); }
    bool Accept(uint64_t nSize) override { return nSize == m_sum.Size() && m_sum.Sum() == m_dwExpected; }

private:
    uint32_t m_dwExpected;
    CChecksumStream m_sum;
};

// Checks an extracted file against the signed release's SHA-256 and size as its bytes are written, after the
// manifest's checksum: the checksum is easily forged, the hash is not.
class CReleaseHashCheck : public CExtractCheck
{
public:
    CReleaseHashCheck(uint32_t dwChecksum, const CReleaseFileEntry& entry) : m_checksum(dwChecksum), m_entry(entry) {}
    // An entry of another size than the release's is refused before a byte of it is written.
    bool AcceptSize(uint64_t nDeclaredSize) override
    {
        m_bRefused = nDeclaredSize != m_entry.nSize;
        return !m_bRefused;
    }
    void OnData(const unsigned char* pData, std::size_t nSize) override
    {
        m_checksum.OnData(pData, nSize);
        m_sha256.Add(pData, nSize);
    }
    bool Accept(uint64_t nSize) override
    {
        if (!m_checksum.Accept(nSize))
        {
            return false;
        }
        const CSha256::Digest digest = m_sha256.Finish();
        m_bRefused = nSize != m_entry.nSize || ToHex(digest.data(), digest.size()) != m_entry.strSha256;
        return !m_bRefused;
    }
    // Whether the file matched the manifest but not the release.
    bool Refused() const { return m_bRefused; }

private:
    CManifestChecksumCheck m_checksum;
    const CReleaseFileEntry& m_entry;
    CSha256 m_sha256;
    bool m_bRefused = false;
};

enum class EInstall
{
    Installed,
    BadArchive,   // the archive is not the file's: damaged, of other content, or holding anything else
    Unverified,   // the file matches the manifest but not the signed release
    LocalFailure, // the install folder refused the file
};

// The one file entry of an archive that installs strPath: named as the path (letter case and separator kind
// aside), with at most directory entries of the path's own parent folders beside it. Nothing otherwise.
std::optional<uint16_t> FindFileEntry(const CPackArchive& archive, const std::string& strPath)
{
    const std::string strWanted = ComparablePath(strPath);
    std::optional<uint16_t> nFile;
    const int nCount = archive.GetEntryCount();
    if (nCount > 65535)
    {
        return std::nullopt;
    }
    for (int i = 0; i < nCount; ++i)
    {
        const auto nIndex = static_cast<uint16_t>(i);
        const std::string strName = ComparablePath(archive.GetEntryName(nIndex));
        if (archive.IsEntryDirectory(nIndex))
        {
            const bool bParent = !strName.empty() && strWanted.size() > strName.size() &&
                                 strWanted.compare(0, strName.size(), strName) == 0 &&
                                 strWanted[strName.size()] == '\\';
            if (!bParent)
            {
                return std::nullopt;
            }
        }
        else
        {
            if (nFile || strName != strWanted)
            {
                return std::nullopt;
            }
            nFile = nIndex;
        }
    }
    return nFile;
}

// Installs strPath from the local archive: only its one entry, and only when the extracted bytes sum to the
// manifest's checksum and, with pEntry, have the release's SHA-256 and size, checked before the file takes its
// place. On a full disk nDiskFullNeed gets the bytes the file needs; on another local failure strLocalDetail
// says what the install folder refused.
EInstall Install(const std::string& strArchive, std::optional<std::string> memory, const std::string& strPath,
                 uint32_t dwChecksum, const CReleaseFileEntry* pEntry, CArchiveCallback& callback, CReplaceBatch& batch,
                 CFolderListingCache* pListings, uint64_t& nDiskFullNeed, std::string& strLocalDetail)
{
    uint64_t nSize = 0;
    CManifestChecksumCheck checksumCheck(dwChecksum);
    std::optional<CReleaseHashCheck> releaseCheck;
    if (pEntry != nullptr)
    {
        releaseCheck.emplace(dwChecksum, *pEntry);
    }
    try
    {
        CPackArchive archive;
        if (memory)
        {
            archive.OpenForReadingMemory(strArchive, std::move(*memory));
        }
        else
        {
            archive.OpenForReading(strArchive);
        }
        const std::optional<uint16_t> nEntry = FindFileEntry(archive, strPath);
        if (!nEntry)
        {
            return EInstall::BadArchive;
        }
        nSize = archive.GetEntrySize(*nEntry);
        archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
        archive.SetExtractCheck(releaseCheck ? static_cast<CExtractCheck*>(&*releaseCheck) : &checksumCheck);
        archive.SetReplaceBatch(&batch);
        archive.SetFolderListings(pListings);
        // The manifest's path names the file, so the archive decides nothing about where it lands.
        if (!archive.ExtractEntry(*nEntry, ".\\", true, strPath.c_str(), 65536))
        {
            return EInstall::BadArchive;
        }
        archive.Close();
        return EInstall::Installed;
    }
    catch (const CZipException&)
    {
        return releaseCheck && releaseCheck->Refused() ? EInstall::Unverified : EInstall::BadArchive;
    }
    catch (const CFileException& e)
    {
        if (e.m_cause == CFileException::diskFull)
        {
            nDiskFullNeed = nSize;
        }
        else if (e.m_nErrno != 0)
        {
            strLocalDetail = LocalErrorDetail(e.m_nErrno, e.m_strFileName);
        }
        return EInstall::LocalFailure;
    }
    catch (const std::exception&)
    {
        // A failure below the archive layer: the caller reports it as one line.
    }
    return EInstall::LocalFailure;
}

struct CDiskShortfall
{
    std::string strPath; // the first file that does not fit
    uint64_t nMissing = 0;
};

// Whether the signed files fit the disk: every file that grows needs the growth, and the largest file needs room
// for its archive and for its unpacked copy while the old one is still there. Nothing when they fit.
std::optional<CDiskShortfall> PlanDisk(const std::vector<CFetchAhead::File>& files, uint64_t nFree)
{
    uint64_t nGrowth = 0;
    uint64_t nLargest = 0;
    std::string strFirst;
    for (const CFetchAhead::File& file : files)
    {
        if (file.pSigned == nullptr || !IsSafeRelativePath(file.strPath))
        {
            continue;
        }
        std::error_code ec;
        const uintmax_t nOld = fs::file_size(ResolveWinPath(file.strPath), ec);
        const uint64_t nNew = file.pSigned->nSize;
        if (!ec && nOld == nNew)
        {
            continue; // most likely current; a file of the same size takes no more room
        }
        nGrowth += ec ? nNew : nNew > nOld ? nNew - static_cast<uint64_t>(nOld) : 0;
        nLargest = std::max(nLargest, nNew);
        if (strFirst.empty() && nGrowth + 2 * nLargest > nFree)
        {
            strFirst = file.strPath;
        }
    }
    const uint64_t nNeeded = nGrowth + 2 * nLargest;
    if (nNeeded <= nFree)
    {
        return std::nullopt;
    }
    return CDiskShortfall{strFirst, nNeeded - nFree};
}

// Waits for delay unless a stop request comes first; false then.
bool WaitUnlessStopped(CStopGuardView& view, std::chrono::milliseconds delay)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> lock(mutex);
    // Nothing but the stop request wakes it before the time is up.
    wake.wait_for(lock, view.StopToken(), delay, [] { return false; });
    return !view.Stopped();
}

std::string DiskFullDetail(uint64_t nNeeded)
{
    // Rounded up: freeing the amount named is always enough.
    const uint64_t nTenths = (nNeeded * 10 + (1u << 20) - 1) >> 20;
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%llu.%llu MB needed", static_cast<unsigned long long>(nTenths / 10),
                  static_cast<unsigned long long>(nTenths % 10));
    return std::string("not enough disk space: ") + sz;
}

// The release number the install last accepted; 0 when it has accepted none (or its record is unreadable).
uint64_t ReadAcceptedRelease()
{
    std::ifstream in(ResolveWinPath(std::string(".\\") + kAcceptedReleaseFileName), std::ios::binary);
    const std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t nNumber = 0;
    const auto [pEnd, ec] = std::from_chars(strText.data(), strText.data() + strText.size(), nNumber);
    return ec == std::errc() && pEnd != strText.data() ? nNumber : 0;
}

// Records the release the install now holds, replacing the earlier record whole.
bool WriteAcceptedRelease(uint64_t nNumber)
{
    const std::string strText = std::to_string(nNumber) + "\n";
    CAtomicFile file;
    return file.Create(ResolveWinPath(std::string(".\\") + kAcceptedReleaseFileName)) &&
           WriteAll(file.Fd(), strText.data(), strText.size()) && file.Commit();
}

} // namespace

std::string LocalArchiveName(const std::string& strPath)
{
    // FNV-1a, 32 bits: eight hex digits keep the name short; a clash needs two files of the same name.
    uint32_t dwHash = 2166136261u;
    for (const char c : ComparablePath(strPath))
    {
        dwHash = (dwHash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char szHash[9];
    std::snprintf(szHash, sizeof(szHash), "%08x", dwHash);
    // The name and its resume side file (".<name>.ifrange.tmp") must both fit a file name of 255 bytes: a long
    // file name is cut, at a character boundary; the hash of the whole path still tells such names apart.
    constexpr std::size_t kMaxArchiveName = 255 - 1 - 12;
    const std::size_t nKeep = kMaxArchiveName - 1 - 8 - std::string_view(kArchiveSuffix).size();
    std::string strName = FileNameOf(strPath);
    if (strName.size() > nKeep)
    {
        std::size_t nCut = nKeep;
        while (nCut > 0 && (static_cast<unsigned char>(strName[nCut]) & 0xC0) == 0x80)
        {
            --nCut;
        }
        strName.resize(nCut);
    }
    return ".\\" + strName + "." + szHash + kArchiveSuffix;
}

CUpdateWorker::~CUpdateWorker()
{
    StopAndWait();
}

// What one file's turn works with: the run's transfer target, the work done ahead, the mirrors.
class CUpdateWorker::CFileTurn
{
public:
    CFileTurn(const CTransferTarget& target, CFetchAhead& ahead, std::size_t nIndex, CMirrorSources& sources,
              std::string strArchive)
        : target(target), ahead(ahead), nIndex(nIndex), sources(sources), strArchive(std::move(strArchive))
    {
    }
    const CTransferTarget& target;
    CFetchAhead& ahead;
    const std::size_t nIndex;
    CMirrorSources& sources;
    const std::string strArchive;

    // Waits for the fetch ahead of the file, if there is one, to end: from then on the archive is the turn's.
    void SettleAhead()
    {
        if (!bAheadSettled)
        {
            bAheadSettled = true;
            aheadResult = ahead.WaitFetched(nIndex, target.pProgress);
        }
    }
    // The result of the fetch ahead, once: the first download of the turn takes it instead of fetching.
    std::optional<CFetchAhead::Fetched> TakeAhead()
    {
        SettleAhead();
        return std::exchange(aheadResult, std::nullopt);
    }
    const std::optional<CFetchAhead::Fetched>& PeekAhead()
    {
        SettleAhead();
        return aheadResult;
    }

private:
    bool bAheadSettled = false;
    std::optional<CFetchAhead::Fetched> aheadResult;
};

CUpdateWorker::COutcome CUpdateWorker::TryMirror(CStopGuardView& view, CFileTurn& turn, const std::string& strHost,
                                                 const std::string& strPath, uint32_t dwChecksum,
                                                 const CReleaseFileEntry* pEntry, bool bFirst)
{
    COutcome outcome;
    // An archive left by an earlier start may be complete yet of another version, or damaged: when it does
    // not install, it is fetched afresh once before the mirror counts as failed.
    bool bRetried = !bFirst;
    unsigned nBusy = 0;     // how often the mirror answered that it is busy
    bool bRoomMade = false; // room was made once for the file: the batch put in place, later archives dropped
    if (bFirst && TryPatch(view, turn, strHost, strPath, dwChecksum, pEntry))
    {
        const bool bBatchFull = m_batch.Size() >= kBatchFiles || m_batch.Bytes() >= kBatchBytes;
        return !bBatchFull || CommitInstalled(view) ? COutcome{EStep::Done}
                                                    : COutcome{EStep::Failed, COutcome::EFault::Reported};
    }
    for (;;)
    {
        view.SetStatus("Downloading: " + strPath);
        CFetchedArchive fetched;
        if (std::optional<CFetchAhead::Fetched> ahead = turn.TakeAhead())
        {
            fetched = std::move(*ahead);
        }
        else if (!view.Stopped())
        {
            fetched = FetchArchive(ArchiveUrl(strHost, strPath), turn.strArchive, turn.target);
        }
        if (view.Stopped())
        {
            return {EStep::Stopped};
        }
        const int nResult = fetched.nResult;
        const CDownloadInfo info = fetched.info;
        const bool bInMemory = fetched.memory.has_value();
        if (nResult != 0)
        {
            if (view.Stopped())
            {
                return {EStep::Stopped};
            }
            // What arrived stays: the next start continues it.
            if (IsDiskFullErrno(info.nLocalErrno) && !bRoomMade)
            {
                bRoomMade = true;
                if (!MakeRoom(view, turn))
                {
                    return {EStep::Failed, COutcome::EFault::Reported};
                }
                continue; // the transfer goes on from what arrived
            }
            if (info.nLocalErrno != 0)
            {
                // The install folder refused the archive: no mirror can help.
                outcome = {EStep::Failed, COutcome::EFault::Install, false, true,
                           LocalErrorDetail(info.nLocalErrno, turn.strArchive)};
                if (IsDiskFullErrno(info.nLocalErrno))
                {
                    // The rest of the archive, and the file it unpacks to (the release's size, or about the
                    // archive's).
                    std::error_code ec;
                    const uintmax_t nHeld = fs::file_size(ResolveWinPath(turn.strArchive), ec);
                    const uint64_t nRest = info.nLength - std::min<uint64_t>(info.nLength, ec ? 0 : nHeld);
                    outcome.strDetail =
                        DiskFullDetail(ShortOf(nRest + (pEntry != nullptr ? pEntry->nSize : info.nLength), nRest));
                }
                return outcome;
            }
            if (IsBusyAnswer(info) && nBusy < kBusyRetries)
            {
                // A busy mirror is waited for, within a bound, then asked again.
                if (!WaitUnlessStopped(view, BusyRetryDelay(info, nBusy++)))
                {
                    return {EStep::Stopped};
                }
                continue;
            }
            // A mirror too slow for the transfer's deadline counts as one that does not answer.
            outcome = {EStep::Failed, COutcome::EFault::Download, true, info.bAnswered && !info.bTooSlow,
                       TransferFailureDetail(strPath, info)};
            return outcome;
        }
        if (view.Stopped())
        {
            return {EStep::Stopped};
        }

        view.SetStatus("Unpacking: " + strPath);
        uint64_t nDiskFullNeed = 0;
        std::string strLocalDetail;
        const EInstall result = Install(turn.strArchive, std::move(fetched.memory), strPath, dwChecksum, pEntry, *this,
                                        m_batch, m_pListings, nDiskFullNeed, strLocalDetail);
        if (result == EInstall::Installed)
        {
            // A large archive goes once the file has taken its place, so that a start stopped or killed before
            // then unpacks it again. A small one goes now: fetching it again costs less than removing it after
            // the batch has gone to disk, with it.
            std::error_code ec;
            if (bInMemory)
            {
                // Nothing of it is on disk.
            }
            else if (fs::file_size(ResolveWinPath(turn.strArchive, m_pListings), ec) < kKeptArchiveBytes && !ec)
            {
                if (!DiscardDownload(turn.strArchive))
                {
                    return {EStep::Failed, COutcome::EFault::Install};
                }
            }
            else
            {
                m_installed.push_back({strPath, turn.strArchive});
            }
            if ((m_batch.Size() >= kBatchFiles || m_batch.Bytes() >= kBatchBytes) && !CommitInstalled(view))
            {
                return {EStep::Failed, COutcome::EFault::Reported};
            }
            return {EStep::Done};
        }
        if (view.Stopped())
        {
            // Aborted between chunks: the archive is whole and the next start unpacks it.
            return {EStep::Stopped};
        }
        if (nDiskFullNeed != 0 && !bRoomMade)
        {
            // The archive stays: once there is room it is unpacked again (an archive held in memory is fetched
            // again).
            bRoomMade = true;
            if (!MakeRoom(view, turn))
            {
                return {EStep::Failed, COutcome::EFault::Reported};
            }
            continue;
        }
        // A complete archive that does not install never will; one the folder refused waits for the next start.
        if (result != EInstall::LocalFailure)
        {
            DiscardDownload(turn.strArchive);
        }
        if ((result == EInstall::BadArchive || result == EInstall::Unverified) && !info.bFetchedWhole && !bRetried)
        {
            bRetried = true;
            continue;
        }
        if (result == EInstall::Unverified)
        {
            return {EStep::Failed, COutcome::EFault::Verify, true};
        }
        outcome = {EStep::Failed, COutcome::EFault::Install, result == EInstall::BadArchive};
        if (nDiskFullNeed != 0)
        {
            outcome.strDetail = DiskFullDetail(ShortOf(nDiskFullNeed, nDiskFullNeed));
        }
        else if (result == EInstall::LocalFailure)
        {
            outcome.strDetail = strLocalDetail;
        }
        return outcome;
    }
}

bool CUpdateWorker::TryPatch(CStopGuardView& view, CFileTurn& turn, const std::string& strHost,
                             const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pEntry)
{
    const std::optional<CPatchSource> patch = turn.ahead.PatchFor(turn.nIndex);
    if (!patch || (turn.PeekAhead() && !turn.PeekAhead()->patch))
    {
        return false;
    }
    view.SetStatus("Downloading: " + strPath);
    const std::string strLocalPatch = LocalPatchName(turn.strArchive);
    std::optional<CFetchAhead::Fetched> ahead = turn.TakeAhead();
    CFetchedArchive fetched =
        ahead ? std::move(*ahead)
              : FetchArchive(PatchUrl(strHost, strPath, patch->dwOldChecksum), strLocalPatch, turn.target);
    if (view.Stopped())
    {
        return false; // what arrived of the patch stays for the next start
    }
    view.SetStatus("Patching: " + strPath);
    if (!InstallFromPatch(*patch, fetched, strLocalPatch, strPath, dwChecksum, pEntry, m_batch, m_pListings,
                          view.StopToken()))
    {
        if (!view.Stopped())
        {
            DiscardDownload(strLocalPatch);
        }
        return false;
    }
    if (!fetched.memory)
    {
        m_installed.push_back({strPath, strLocalPatch});
    }
    return true;
}

bool CUpdateWorker::MakeRoom(CStopGuardView& view, CFileTurn& turn)
{
    // Archives of files already unpacked go once their files are in place; then those fetched for later files,
    // the last listed first.
    if (!CommitInstalled(view))
    {
        return false;
    }
    turn.ahead.DropLater(turn.nIndex);
    return true;
}

uint64_t CUpdateWorker::ShortOf(uint64_t nNeeded, uint64_t nStep) const
{
    const uint64_t nFree = m_pRoom != nullptr ? m_pRoom->Free() : 0;
    // When the disk seems to have room after all (a quota, a file size limit), what the failed step needed.
    return nNeeded > nFree ? nNeeded - nFree : nStep;
}

void CUpdateWorker::Report(CStopGuardView& view, const COutcome& outcome, const std::string& strPath)
{
    switch (outcome.fault)
    {
    case COutcome::EFault::None:
    case COutcome::EFault::Reported:
        return;
    case COutcome::EFault::Download:
        view.SetStatus("Error downloading: " + strPath);
        break;
    case COutcome::EFault::Install:
        view.SetStatus("Error installing: " + strPath);
        break;
    case COutcome::EFault::Verify:
        // No mirror serves what the publisher signed: nothing of this run's batch is put in place.
        m_bRefused = true;
        view.SetStatus("Error verifying: " + strPath);
        break;
    }
    if (!outcome.strDetail.empty())
    {
        view.ShowErrorDetail(outcome.strDetail);
    }
}

CUpdateWorker::EStep CUpdateWorker::UpdateFile(CStopGuardView& view, CFileTurn& turn,
                                               const std::optional<std::string>& primary, const std::string& strPath,
                                               uint32_t dwChecksum, const CReleaseFileEntry* pEntry)
{
    // The error line a run ends with is the selected mirror's, whatever the others did.
    COutcome first{EStep::Failed, COutcome::EFault::Download, true};
    bool bTried = false;
    std::optional<std::string> firstHost = primary;
    const std::optional<std::string> aheadHost = turn.ahead.FetchingFrom(turn.nIndex);
    if (primary && aheadHost && aheadHost != primary)
    {
        // Fetched ahead from the mirror selected before: the file comes from the one selected at its turn.
        turn.TakeAhead();
        DiscardDownload(turn.strArchive);
    }
    if (!firstHost && turn.PeekAhead())
    {
        // Fetched ahead before the selected mirror was found unusable: what arrived is tried first.
        firstHost = turn.PeekAhead()->strHost;
    }
    if (view.Stopped())
    {
        return EStep::Stopped;
    }
    if (firstHost)
    {
        first = TryMirror(view, turn, *firstHost, strPath, dwChecksum, pEntry, true);
        bTried = true;
        if (first.step != EStep::Failed || !first.bMirrorFault)
        {
            Report(view, first, strPath);
            return first.step;
        }
        if (!first.bAnswered)
        {
            turn.sources.MarkUnreachable(*firstHost);
        }
    }
    // The other mirrors in list order, each asked only when it serves the same file.
    for (const std::string& strHost : view.GetOtherMirrors())
    {
        if (view.Stopped())
        {
            return EStep::Stopped;
        }
        if (strHost == firstHost || turn.sources.IsUnreachable(strHost) ||
            !turn.sources.Agrees(strHost, strPath, dwChecksum, m_release ? &*m_release : nullptr))
        {
            continue;
        }
        // Whatever the last mirror left of the archive is not this one's.
        turn.SettleAhead();
        DiscardDownload(turn.strArchive);
        const COutcome outcome = TryMirror(view, turn, strHost, strPath, dwChecksum, pEntry, false);
        bTried = true;
        if (outcome.step != EStep::Failed || !outcome.bMirrorFault)
        {
            Report(view, outcome, strPath);
            return outcome.step;
        }
        if (!outcome.bAnswered)
        {
            turn.sources.MarkUnreachable(strHost);
        }
    }
    if (view.Stopped())
    {
        return EStep::Stopped;
    }
    if (!bTried)
    {
        view.SetStatus("Downloading: " + strPath);
    }
    Report(view, first, strPath);
    return EStep::Failed;
}

bool CUpdateWorker::CommitInstalled(CStopGuardView& view)
{
    std::vector<Installed> installed = std::move(m_installed);
    m_installed.clear();
    std::string strFailed;
    const bool bCommitted = m_batch.Commit(&strFailed);
    if (m_pListings != nullptr)
    {
        m_pListings->Clear(); // the folders now hold the names just put in place
    }
    if (!bCommitted)
    {
        // The extraction names each file ".\\<manifest path>".
        view.SetStatus("Error installing: " + (strFailed.starts_with(".\\") ? strFailed.substr(2) : strFailed));
        return false;
    }
    for (const Installed& file : installed)
    {
        if (!DiscardDownload(file.strArchive))
        {
            view.SetStatus("Error installing: " + file.strPath);
            return false;
        }
    }
    return true;
}

bool CUpdateWorker::RunSteps(CStopGuardView& view)
{
    // Files checked but not yet in place when the run ends early: on a stop they are dropped (their archives
    // stay and install at the next start); after an error line the files before it still take their place.
    struct CBatchEnd
    {
        CUpdateWorker& worker;
        CStopGuardView& view;
        ~CBatchEnd()
        {
            if (view.Stopped() || worker.m_bRefused)
            {
                worker.m_batch.Discard();
                worker.m_installed.clear();
            }
            else if (worker.m_batch.Size() != 0)
            {
                worker.CommitInstalled(view);
            }
        }
    } batchEnd{*this, view};

    RemoveStaleTemporaries("."); // what a killed run left behind
    CFileBarProgress fileBar(view);
    const CTransferTarget target{&fileBar, view.StopToken()};
    m_patchList.clear();
    m_release.reset();
    m_bRefused = false;
    CMirrorSources sources(m_releaseKey, m_releaseKey ? ReadAcceptedRelease() : 0, target);

    const std::optional<std::string> selected = view.GetSelectedMirror();
    if (!selected)
    {
        view.SetStatus("Error downloading update information");
        return false;
    }
    view.SetStatus("Downloading update information");
    // The selected mirror's update information; when it has none that passes, the first other mirror's that does.
    const CMirrorManifest* pManifest = sources.Load(*selected);
    if (pManifest == nullptr && !view.Stopped())
    {
        for (const std::string& strHost : view.GetOtherMirrors())
        {
            pManifest = sources.Load(strHost);
            if (pManifest != nullptr || view.Stopped())
            {
                break;
            }
        }
    }
    if (view.Stopped())
    {
        return false;
    }
    if (pManifest == nullptr)
    {
        const CMirrorFailure failure = sources.Failure(*selected);
        view.SetStatus(failure.strLine);
        if (!failure.strDetail.empty())
        {
            view.ShowErrorDetail(failure.strDetail);
        }
        return false;
    }
    m_patchList = pManifest->list;
    m_release = pManifest->release;
    // The player's updater.ini and the program's other own files are never replaced, whatever a manifest lists.
    for (const std::string& strOwn : DropProgramFiles(m_patchList))
    {
        view.SetStatus("Skipping the updater's own file: " + strOwn);
    }
    // The release is recorded before the first file is replaced: a run that fails midway leaves files of this
    // release, which a mirror still serving an older one must not roll back.
    if (m_release && m_release->nNumber > ReadAcceptedRelease() && !WriteAcceptedRelease(m_release->nNumber))
    {
        view.SetStatus(std::string("Error installing: ") + kAcceptedReleaseFileName);
        view.ShowErrorDetail(LocalErrorDetail(errno, kAcceptedReleaseFileName));
        return false;
    }

    view.SetProgressRange(CMainWindowView::Bar::Total, m_patchList.size());
    view.SetProgressPos(CMainWindowView::Bar::Total, 0);

    std::vector<CFetchAhead::File> files;
    files.reserve(m_patchList.size());
    for (const auto& [strPath, dwChecksum] : m_patchList)
    {
        const CReleaseFileEntry* pSigned = nullptr;
        if (m_release)
        {
            const auto it = m_release->files.find(strPath);
            pSigned = it != m_release->files.end() ? &it->second : nullptr;
        }
        files.push_back({strPath, dwChecksum, LocalArchiveName(strPath), pSigned,
                         PatchesFor(sources.Patches(*selected), strPath, dwChecksum, pSigned)});
    }
    // Until a batch is put in place, the names this run looks up in a folder do not change.
    CFolderListingCache listings;
    m_pListings = &listings;
    struct CListingsEnd
    {
        CFolderListingCache*& pListings;
        ~CListingsEnd() { pListings = nullptr; }
    } listingsEnd{m_pListings};
    CDiskRoom room(".");
    m_pRoom = &room;
    struct CRoomEnd
    {
        CDiskRoom*& pRoom;
        ~CRoomEnd() { pRoom = nullptr; }
    } roomEnd{m_pRoom};
    // With a key the sizes of the new files are known: a disk that cannot hold them ends the run before anything
    // is fetched, naming what is missing.
    if (m_release)
    {
        if (const std::optional<CDiskShortfall> shortfall = PlanDisk(files, room.Free()))
        {
            view.SetStatus("Error installing: " + shortfall->strPath);
            view.ShowErrorDetail(DiskFullDetail(shortfall->nMissing));
            return false;
        }
    }
    // Checksums and archives of the files ahead are worked on while each file's turn comes in list order.
    CFetchAhead ahead(files, m_nConnections, view.StopToken(), &room);
    ahead.Start(sources.IsUsable(*selected) ? selected : std::nullopt);

    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const CFetchAhead::File& file = files[i];
        if (view.Stopped())
        {
            return false;
        }
        // A mirror chosen during the run applies from this file on.
        std::optional<std::string> fileHost = view.GetSelectedMirror();
        if (fileHost && !sources.IsUsable(*fileHost))
        {
            fileHost.reset();
        }
        ahead.SetHost(fileHost);
        view.SetProgressPos(CMainWindowView::Bar::Total, i + 1);
        view.SetStatus("Verifying: " + file.strPath);
        const std::optional<CFetchAhead::EScan> scan = ahead.WaitScanned(i);
        if (!scan)
        {
            return false;
        }
        // A mirror could otherwise make the run read, or name archives after, files outside the folder.
        if (*scan == CFetchAhead::EScan::Unsafe)
        {
            view.SetStatus("Error installing: " + file.strPath);
            return false;
        }
        if (*scan == CFetchAhead::EScan::Current)
        {
            // A start ended between installing the file and removing its archive leaves the archive behind.
            DiscardDownload(file.strArchive, &listings);
            DiscardDownload(LocalPatchName(file.strArchive), &listings);
            ahead.Advance(i + 1);
            continue;
        }

        const CReleaseFileEntry* pEntry = nullptr;
        if (m_release)
        {
            const auto it = m_release->files.find(file.strPath);
            if (it == m_release->files.end())
            {
                m_bRefused = true;
                view.SetStatus("Error verifying: " + file.strPath);
                return false;
            }
            pEntry = &it->second;
        }
        // Fetching ahead keeps room for this file: its archive and the file it unpacks to.
        room.SetTurnNeed(pEntry != nullptr ? 2 * pEntry->nSize : 0);
        CFileTurn turn(target, ahead, i, sources, file.strArchive);
        if (UpdateFile(view, turn, fileHost, file.strPath, file.dwChecksum, pEntry) != EStep::Done)
        {
            return false;
        }
        ahead.Advance(i + 1);
    }

    if (view.Stopped() || !CommitInstalled(view))
    {
        return false;
    }
    m_bDone.store(true);
    view.ShowPlayState();
    view.SetStatus(kClosingLine);
    return true;
}
