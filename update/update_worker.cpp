#include "update/update_worker.h"

#include "update/files/checksum_stream.h"
#include "update/files/file_entry.h"
#include "update/files/safe_path.h"
#include "update/files/win_path.h"
#include "update/net/http_transfer.h"
#include "update/sign/sha256.h"
#include "update/stop_guard_view.h"
#include "update/zip/pack_archive.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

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
// place. On a full disk nDiskFullNeed gets the bytes the file needs.
EInstall Install(const std::string& strArchive, const std::string& strPath, uint32_t dwChecksum,
                 const CReleaseFileEntry* pEntry, CArchiveCallback& callback, CReplaceBatch& batch,
                 uint64_t& nDiskFullNeed)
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
        archive.OpenForReading(strArchive);
        const std::optional<uint16_t> nEntry = FindFileEntry(archive, strPath);
        if (!nEntry)
        {
            return EInstall::BadArchive;
        }
        nSize = archive.GetEntrySize(*nEntry);
        archive.SetProgressCallback(&callback, CArchiveCallback::cbAll);
        archive.SetExtractCheck(releaseCheck ? static_cast<CExtractCheck*>(&*releaseCheck) : &checksumCheck);
        archive.SetReplaceBatch(&batch);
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
        return EInstall::LocalFailure;
    }
    catch (const std::exception&)
    {
        // A failure below the archive layer: the caller reports it as one line.
    }
    return EInstall::LocalFailure;
}

std::string DiskFullDetail(uint64_t nNeeded)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%.1f MB needed", static_cast<double>(nNeeded) / (1024.0 * 1024.0));
    return std::string("not enough disk space: ") + sz;
}

bool IsDiskFullErrno(int nErrno)
{
    return nErrno == ENOSPC || nErrno == EDQUOT || nErrno == EFBIG;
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
    return ".\\" + FileNameOf(strPath) + "." + szHash + ".pack";
}

CUpdateWorker::~CUpdateWorker()
{
    StopAndWait();
}

CUpdateWorker::EStep CUpdateWorker::UpdateFile(CStopGuardView& view, const CTransferTarget& target,
                                               std::optional<std::string> host, const std::string& strPath,
                                               uint32_t dwChecksum, const CReleaseFileEntry* pEntry)
{
    const std::string strArchive = LocalArchiveName(strPath);
    // An archive left by an earlier start may be complete yet of another version, or damaged: when it does
    // not install, it is fetched afresh once before the run gives up.
    bool bRetried = false;
    for (;;)
    {
        view.SetStatus("Downloading: " + strPath);
        if (!host)
        {
            view.SetStatus("Error downloading: " + strPath);
            return EStep::Failed;
        }
        const std::string strUrl = "http://" + *host + "/" + strPath + ".pack";
        CDownloadInfo info;
        if (DownloadToFile(strUrl, strArchive, target, &info) != 0)
        {
            if (view.Stopped())
            {
                return EStep::Stopped;
            }
            // What arrived stays: the next start continues it.
            view.SetStatus("Error downloading: " + strPath);
            if (IsDiskFullErrno(info.nLocalErrno))
            {
                view.ShowErrorDetail(DiskFullDetail(info.nLength - info.nHeldBefore));
            }
            return EStep::Failed;
        }
        if (view.Stopped())
        {
            return EStep::Stopped;
        }

        view.SetStatus("Unpacking: " + strPath);
        uint64_t nDiskFullNeed = 0;
        const EInstall result = Install(strArchive, strPath, dwChecksum, pEntry, *this, m_batch, nDiskFullNeed);
        if (result == EInstall::Installed)
        {
            // The archive goes once the file has taken its place: a start killed before then unpacks it again.
            m_installed.push_back({strPath, strArchive});
            if (m_batch.Size() >= kBatchFiles || m_batch.Bytes() >= kBatchBytes)
            {
                return CommitInstalled(view) ? EStep::Done : EStep::Failed;
            }
            return EStep::Done;
        }
        if (view.Stopped())
        {
            // Aborted between chunks: the archive is whole and the next start unpacks it.
            return EStep::Stopped;
        }
        // A complete archive that does not install never will.
        DiscardDownload(strArchive);
        if ((result == EInstall::BadArchive || result == EInstall::Unverified) && !info.bFetchedWhole && !bRetried)
        {
            bRetried = true;
            host = view.GetSelectedMirror();
            continue;
        }
        if (result == EInstall::Unverified)
        {
            // A mirror that serves other content than the publisher signed: nothing of this run is put in place.
            m_bRefused = true;
            view.SetStatus("Error verifying: " + strPath);
            return EStep::Failed;
        }
        view.SetStatus("Error installing: " + strPath);
        if (nDiskFullNeed != 0)
        {
            view.ShowErrorDetail(DiskFullDetail(nDiskFullNeed));
        }
        return EStep::Failed;
    }
}

bool CUpdateWorker::CommitInstalled(CStopGuardView& view)
{
    std::vector<Installed> installed = std::move(m_installed);
    m_installed.clear();
    std::string strFailed;
    if (!m_batch.Commit(&strFailed))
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

bool CUpdateWorker::VerifyReleaseOf(CStopGuardView& view, const CTransferTarget& target, const std::string& strHost,
                                    const std::string& strManifest)
{
    const std::optional<std::string> text = DownloadBody("http://" + strHost + "/" + kReleaseFileName, target);
    if (view.Stopped())
    {
        return false;
    }
    std::string strError;
    std::optional<CRelease> release;
    if (!text)
    {
        strError = std::string(kReleaseFileName) + " could not be downloaded";
    }
    else
    {
        release = VerifyRelease(*text, *m_releaseKey, strError);
    }
    if (release && release->strManifestSha256 != CSha256::HexOf(strManifest))
    {
        strError = "patch.dat is not the one the release was signed for";
        release.reset();
    }
    if (release)
    {
        const uint64_t nAccepted = ReadAcceptedRelease();
        if (release->nNumber < nAccepted)
        {
            strError = "release " + std::to_string(release->nNumber) + " is older than release " +
                       std::to_string(nAccepted) + " installed before";
            release.reset();
        }
    }
    if (!release)
    {
        view.SetStatus("Error verifying update information");
        view.ShowErrorDetail(strError);
        return false;
    }
    m_release = std::move(release);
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
    const CTransferTarget target{&fileBar, &m_thread.StopFlag()};
    m_patchList.clear();
    m_release.reset();
    m_bRefused = false;

    const std::optional<std::string> host = view.GetSelectedMirror();
    if (!host)
    {
        view.SetStatus("Error downloading update information");
        return false;
    }
    view.SetStatus("Downloading update information");
    const std::optional<std::string> manifest = DownloadBody("http://" + *host + "/patch.dat", target);
    // A NUL byte cuts a manifest text short, so the files listed after it would go unchecked.
    if (!manifest || manifest->empty() || manifest->find('\0') != std::string::npos)
    {
        view.SetStatus("Error downloading update information");
        return false;
    }
    ReadPatchList(*manifest, m_patchList);
    if (m_releaseKey && !VerifyReleaseOf(view, target, *host, *manifest))
    {
        return false;
    }

    view.SetProgressRange(CMainWindowView::Bar::Total, m_patchList.size());
    view.SetProgressPos(CMainWindowView::Bar::Total, 0);

    uint64_t k = 0;
    for (const auto& [strPath, dwChecksum] : m_patchList)
    {
        if (view.Stopped())
        {
            return false;
        }
        // A mirror chosen during the run applies from this file on.
        std::optional<std::string> fileHost = view.GetSelectedMirror();
        view.SetProgressPos(CMainWindowView::Bar::Total, ++k);
        view.SetStatus("Verifying: " + strPath);
        // A mirror could otherwise make the run read, or name archives after, files outside the folder.
        if (!IsSafeRelativePath(strPath))
        {
            view.SetStatus("Error installing: " + strPath);
            return false;
        }

        // A missing file is never current, whatever its listed checksum (an empty file sums to 0, as does
        // nothing at all).
        CFileEntry local;
        const bool bFile = local.SetPath(strPath, 0) && (local.m_dwAttributes & kFileAttributeDirectory) == 0;
        const uint32_t dwLocal = bFile ? local.ComputeChecksum(0, false, &m_nAbort, nullptr) : 0;
        if (view.Stopped())
        {
            return false;
        }
        if (bFile && dwLocal == dwChecksum)
        {
            // A start ended between installing the file and removing its archive leaves the archive behind.
            DiscardDownload(LocalArchiveName(strPath));
            continue;
        }

        const CReleaseFileEntry* pEntry = nullptr;
        if (m_release)
        {
            const auto it = m_release->files.find(strPath);
            if (it == m_release->files.end())
            {
                m_bRefused = true;
                view.SetStatus("Error verifying: " + strPath);
                return false;
            }
            pEntry = &it->second;
        }
        const EStep step = UpdateFile(view, target, std::move(fileHost), strPath, dwChecksum, pEntry);
        if (step != EStep::Done)
        {
            return false;
        }
    }

    if (view.Stopped() || !CommitInstalled(view))
    {
        return false;
    }
    // A later run refuses any release older than this one.
    if (m_release && m_release->nNumber != ReadAcceptedRelease() && !WriteAcceptedRelease(m_release->nNumber))
    {
        view.SetStatus(std::string("Error installing: ") + kAcceptedReleaseFileName);
        return false;
    }
    m_bDone.store(true);
    view.ShowPlayState();
    view.SetStatus(kClosingLine);
    return true;
}
