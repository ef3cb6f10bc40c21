#include "publish/pack_worker.h"

#include "publish/archive_pool.h"
#include "publish/manifest_file.h"
#include "publish/pack_plan.h"
#include "publish/release_patches.h"
#include "publish/source_removal.h"
#include "publish/updater_publish.h"
#include "update/files/atomic_file.h"
#include "update/files/file_entry.h"
#include "update/files/file_list.h"
#include "update/files/file_stamp.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/files/small_file.h"
#include "update/files/text.h"
#include "update/files/win_path.h"
#include "update/lists/patch_list.h"
#include "update/run/stop_guard_view.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kBaseFolder = ".\\";

// The number of the release file already in the folder, read without checking its signature: only so that the
// next number is larger. 0 when there is none or it holds no number.
uint64_t PreviousReleaseNumber()
{
    const std::optional<std::string> text = ReadSmallFile(".\\" + std::string(kReleaseFileName));
    if (!text)
    {
        return 0;
    }
    const std::string& strText = *text;
    const std::string strKey = "\nnumber ";
    const std::size_t nAt = strText.find(strKey);
    if (nAt == std::string::npos)
    {
        return 0;
    }
    const char* pBegin = strText.data() + nAt + strKey.size();
    uint64_t nNumber = 0;
    const auto [pEnd, ec] = std::from_chars(pBegin, strText.data() + strText.size(), nNumber);
    return ec == std::errc() && pEnd != pBegin ? nNumber : 0;
}

// Grows with every pack, signed or not: one above the previous release, and at least the current UTC seconds, so
// a folder packed afresh (without the earlier release file) still gets a larger number than before.
uint64_t NextReleaseNumber()
{
    const auto nNow =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const uint64_t nPrevious = PreviousReleaseNumber();
    return std::max<uint64_t>(nPrevious + 1, nNow > 0 ? static_cast<uint64_t>(nNow) : 0);
}

// The lines of a manifest text, in order of their bytes: two manifests list the same when these are equal.
std::vector<std::string_view> SortedLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t nStart = 0; nStart < text.size();)
    {
        const std::size_t nEnd = std::min(text.find('\n', nStart), text.size());
        lines.push_back(text.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A manifest that lists what the folder's patch.dat lists already keeps that file's text (its lines follow the
// scan's order, which may differ from run to run): a pack run that changes nothing leaves patch.dat as it is.
std::string ManifestText(std::string strManifest)
{
    std::optional<std::string> earlier = ReadSmallFile(".\\" + std::string(kManifestFileName));
    if (earlier && earlier->size() == strManifest.size() && SortedLines(*earlier) == SortedLines(strManifest))
    {
        return std::move(*earlier);
    }
    return strManifest;
}

// The lock file earlier versions left at the top of the folder: the folder itself is locked now.
void RemoveEarlierLockFile()
{
    CFileInfo info;
    if (StatPath(kFolderLockName, info, false) && info.eType == EFileType::Regular)
    {
        RemoveFile(kFolderLockName);
    }
}

// The failure that ends a pack run: "Error packing: <path>", the reason as the detail.
CStepResult Refuse(const std::string& strPath, std::string strWhy)
{
    return CStepResult::Failed("Error packing: " + strPath, std::move(strWhy));
}

} // namespace

// What the steps of one pack run share: the key, the earlier releases, the scan and its plan, the archives'
// batch, and what the archives hold, which the manifest and the release file list.
class CPackWorker::CRun
{
public:
    CRun(CPackWorker& worker, CStopGuardView& view)
        : m_worker(worker), m_view(view), m_bSign(!worker.m_strReleaseKeyFile.empty())
    {
    }

    CStepResult ReadKey();
    CStepResult ReadEarlierReleases();
    CStepResult Clean();
    CStepResult Scan();
    CStepResult Plan();
    CStepResult WriteArchives();
    CStepResult WritePatches();
    CStepResult WriteManifest();
    CStepResult Sign();
    CStepResult RemoveSources();

private:
    struct Packed
    {
        std::string strSource;
        CFileStamp stamp;
    };

    // One file of the plan: listed as the archive that stays holds it, or packed from the pool.
    CStepResult Keep(const CPackItem& item);
    CStepResult Pack(const CPackItem& item, CArchivePool& pool, std::size_t nJob);
    CStepResult CommitArchives();
    CStepResult MakePatches(PatchIndex& index, PatchRecord& record);
    CStepResult WritePatchIndexFile(const PatchIndex& index, const PatchRecord& record);
    CStepResult WriteReleaseRecord();
    CStepResult WriteSignedRelease();

    CPackWorker& m_worker;
    CStopGuardView& m_view;
    const bool m_bSign;
    CReleaseSecretKey m_key;
    std::vector<CEarlierRelease> m_earlier;
    CFileList m_list;
    std::vector<CFileList::CLinkInside> m_linksInside;
    bool m_bDeleteAfterPack = false;
    std::vector<CPackItem> m_items;
    std::string m_strManifest;
    CRelease m_release;
    std::vector<Packed> m_packed;
    std::vector<CPatchTarget> m_patchTargets;
    std::map<std::string, CListedFile> m_listed;
    // Archives take their places a batch at a time, each only once its data is on disk; what a stop or an
    // error leaves in the batch is removed.
    CReplaceBatch m_archives;
};

CPackWorker::~CPackWorker()
{
    StopAndWait();
}

unsigned CPackWorker::ThreadCount() const
{
    const unsigned nThreads = m_nThreads != 0 ? m_nThreads : std::thread::hardware_concurrency();
    return std::clamp(nThreads, 1u, kMaxThreads);
}

bool CPackWorker::RunSteps(CStepDriver& driver)
{
    CRun run(*this, driver.View());
    // Nothing is written before the plan has found the folder publishable; sources go last, once every archive,
    // the manifest and the release file are complete.
    if (!driver.Run([&] { return run.ReadKey(); }, [&] { return run.ReadEarlierReleases(); },
                    [&] { return run.Clean(); }, [&] { return run.Scan(); }, [&] { return run.Plan(); },
                    [&] { return run.WriteArchives(); }, [&] { return run.WritePatches(); },
                    [&] { return run.WriteManifest(); }, [&] { return run.Sign(); },
                    [&] { return run.RemoveSources(); }))
    {
        return false;
    }
    driver.View().SetStatus(kClosingLine);
    return true;
}

// The key is read before anything is written: a run that cannot sign publishes nothing.
CStepResult CPackWorker::CRun::ReadKey()
{
    std::string strKeyError;
    if (m_bSign && !ReadReleaseSecretKey(m_worker.m_strReleaseKeyFile, m_key, strKeyError))
    {
        return Refuse(Utf8FileName(NativePath(m_worker.m_strReleaseKeyFile)), strKeyError);
    }
    return CStepResult::Done();
}

// An earlier release that cannot be read ends the run before anything is written, as a key does.
CStepResult CPackWorker::CRun::ReadEarlierReleases()
{
    const std::vector<std::string>& folders = m_worker.m_previousFolders;
    m_earlier.resize(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
    {
        std::string strWhy;
        if (!ReadEarlierRelease(folders[i], m_earlier[i], strWhy))
        {
            return Refuse(folders[i], strWhy);
        }
    }
    return CStepResult::Done();
}

// What a killed run left behind is neither published nor kept; nor is the lock file of earlier versions.
CStepResult CPackWorker::CRun::Clean()
{
    RemoveStaleTemporaries(".");
    RemoveEarlierLockFile();
    return CStepResult::Done();
}

CStepResult CPackWorker::CRun::Scan()
{
    std::vector<std::string> loops;
    std::vector<CFileList::CPassedOver> passedOver;
    m_list.Scan(kBaseFolder, "*.*", true, CFileList::sortAppend, false, m_view.StopToken(), nullptr, &loops,
                &passedOver, &m_linksInside);
    if (m_view.Stopped())
    {
        return CStepResult::Stopped();
    }
    m_view.SetProgressRange(CMainWindowView::Bar::Total, static_cast<uint64_t>(m_list.GetSize()));
    m_bDeleteAfterPack = m_view.GetDeleteAfterPack();
    const std::size_t nBaseLength = std::string(kBaseFolder).size();
    // A linked folder that leads back to a folder above it holds nothing new: its files are packed under the
    // folder it leads to.
    for (const std::string& strLoop : loops)
    {
        m_view.SetStatus("Skipping folder loop: " + strLoop.substr(nBaseLength));
    }
    // Names that are no files cannot be published; a folder that cannot be read would go missing unnoticed.
    for (const CFileList::CPassedOver& passed : passedOver)
    {
        const std::string strRelative = passed.strPath.substr(std::min(nBaseLength, passed.strPath.size()));
        if (passed.bFault)
        {
            return Refuse(strRelative.empty() ? "." : strRelative, passed.strWhy);
        }
        m_view.SetStatus("Skipping " + passed.strWhy + ": " + strRelative);
    }
    // What a link inside the folder leads to is published once, under its own path; the link is no file a player
    // could hold.
    for (const CFileList::CLinkInside& link : m_linksInside)
    {
        const std::string strTarget = link.strTarget.substr(std::min(nBaseLength, link.strTarget.size()));
        m_view.SetStatus("Skipping a link inside the folder: " + link.strPath.substr(nBaseLength) + " (published as " +
                         (strTarget.empty() ? "." : strTarget) + ")");
    }
    return CStepResult::Done();
}

// Everything is checked before the first archive is written, so a refused folder is left as it was.
CStepResult CPackWorker::CRun::Plan()
{
    CPackRefusal refusal;
    std::vector<std::string> notes;
    if (!PlanPack(m_list, m_worker.m_strReleaseKeyFile, m_items, refusal, &notes, m_linksInside))
    {
        return Refuse(refusal.strPath, refusal.strWhy);
    }
    for (const std::string& strNote : notes)
    {
        m_view.SetStatus(strNote);
    }
    // An archive an earlier version wrote under another name of its file (through a link) gives the source back,
    // which is packed afresh under its own name.
    const int nScanned = m_list.GetSize();
    for (CPackItem& item : m_items)
    {
        if (item.strRestoreFrom.empty())
        {
            continue;
        }
        m_view.SetStatus("Restoring from its archive (packed as " + item.strRestoreFrom + "): " + item.strRelative);
        const std::string strSource = kBaseFolder + item.strRelative;
        std::string strWhy;
        CFileEntry restored;
        if (!RestoreFromArchive(NativeWinPath(m_list[item.nIndex].m_strPath), NativeWinPath(strSource), strWhy) ||
            !restored.SetPath(strSource, 0))
        {
            return Refuse(item.strRelative, strWhy.empty() ? "cannot read it once restored" : strWhy);
        }
        item.nIndex = m_list.Add(restored, CFileList::sortAppend);
    }
    if (m_list.GetSize() != nScanned)
    {
        m_view.SetProgressRange(CMainWindowView::Bar::Total, static_cast<uint64_t>(m_list.GetSize()));
    }
    return CStepResult::Done();
}

CStepResult CPackWorker::CRun::WriteArchives()
{
    std::vector<CArchiveJob> jobs;
    for (const CPackItem& item : m_items)
    {
        if (!item.published)
        {
            const CFileEntry& entry = m_list[item.nIndex];
            jobs.push_back({entry.m_strPath, entry.m_nSize, item.strRelative});
        }
    }
    // Archives are written ahead on the pool's threads; this thread takes them in order, reports them and puts
    // them in place, so the view and the batch see one file after the other as with one thread.
    CArchivePool pool(std::move(jobs), m_worker.ThreadCount(), m_view.StopToken());
    std::size_t nJob = 0;
    for (const CPackItem& item : m_items)
    {
        if (m_view.Stopped())
        {
            return CStepResult::Stopped();
        }
        m_view.SetProgressPos(CMainWindowView::Bar::Total, static_cast<uint64_t>(item.nIndex) + 1);
        const CStepResult result = item.published ? Keep(item) : Pack(item, pool, nJob++);
        if (!result.IsDone())
        {
            return result;
        }
    }
    return m_view.Stopped() ? CStepResult::Stopped() : CommitArchives();
}

// Published before with -delete: listed as the archive that stays holds it.
CStepResult CPackWorker::CRun::Keep(const CPackItem& item)
{
    const CPublishedFile& published = *item.published;
    m_view.SetStatus("Keeping: " + item.strRelative);
    AppendPatchLine(m_strManifest, published.dwChecksum, item.strRelative);
    m_release.files[item.strRelative] = CReleaseFileEntry{published.strSha256, published.nSize};
    m_listed[item.strRelative] = {published.dwChecksum, published.nSize, published.strSha256};
    return CStepResult::Done();
}

CStepResult CPackWorker::CRun::Pack(const CPackItem& item, CArchivePool& pool, std::size_t nJob)
{
    const CFileEntry& entry = m_list[item.nIndex];
    m_view.SetStatus("Packing: " + item.strRelative);
    const auto showFileBar = [this](uint64_t nTotal, uint64_t nDone)
    {
        m_view.SetProgressRange(CMainWindowView::Bar::File, nTotal);
        m_view.SetProgressPos(CMainWindowView::Bar::File, nDone);
    };
    std::string strWhy;
    std::optional<CWrittenArchive> archive = pool.Take(nJob, m_worker, showFileBar, &strWhy);
    if (archive && !archive->pFile->CommitInto(m_archives, item.strRelative, nullptr))
    {
        strWhy = "cannot write its archive: " + PackFailureReason(errno);
        archive.reset();
    }
    if (!archive)
    {
        return m_view.Stopped() ? CStepResult::Stopped() : Refuse(item.strRelative, strWhy);
    }
    AppendPatchLine(m_strManifest, archive->dwChecksum, item.strRelative);
    m_release.files[item.strRelative] = CReleaseFileEntry{archive->strSha256, entry.m_nSize};
    m_packed.push_back({entry.m_strPath, archive->source});
    m_listed[item.strRelative] = {archive->dwChecksum, entry.m_nSize, archive->strSha256};
    if (!IsUpdaterFilePath(item.strRelative))
    {
        m_patchTargets.push_back(
            {item.strRelative, entry.m_strPath, archive->dwChecksum, entry.m_nSize, std::move(archive->strSha256), 0});
    }
    return m_archives.Full() ? CommitArchives() : CStepResult::Done();
}

CStepResult CPackWorker::CRun::CommitArchives()
{
    std::string strFailed;
    if (m_archives.Commit(&strFailed))
    {
        return CStepResult::Done();
    }
    return Refuse(strFailed, "cannot put its archive in place: " + PackFailureReason(errno));
}

// Patches go beside the archives in place, then their index, before the manifest that lists their files: a
// player that meets the index of a newer run than its manifest finds its files listed otherwise and passes over
// those patches.
CStepResult CPackWorker::CRun::WritePatches()
{
    PatchIndex index;
    PatchRecord record;
    if (!m_earlier.empty())
    {
        const CStepResult made = MakePatches(index, record);
        if (!made.IsDone())
        {
            return made;
        }
    }
    // Patches of an earlier pack run of this folder stay listed while they still provably make the listed files
    // (the updater's files have none).
    std::map<std::string, CListedFile> patchable = m_listed;
    std::erase_if(patchable, [](const auto& file) { return IsUpdaterFilePath(file.first); });
    KeepEarlierPatches(patchable, m_bSign, index, record);
    return WritePatchIndexFile(index, record);
}

// The patches of the files this run packed from the earlier releases, into index.
CStepResult CPackWorker::CRun::MakePatches(PatchIndex& index, PatchRecord& record)
{
    for (CPatchTarget& target : m_patchTargets)
    {
        // No patch is smaller than nothing.
        target.nArchiveSize = RegularFileSize(NativeWinPath(target.strSource + kArchiveSuffix)).value_or(0);
    }
    m_view.SetStatus("Making patches from " + std::to_string(m_earlier.size()) + " earlier release" +
                     (m_earlier.size() == 1 ? "" : "s"));
    std::string strPath;
    std::string strWhy;
    // Each patch holds both versions and zstd's tables in memory: fewer at once than archives.
    const unsigned nThreads = std::min(m_worker.ThreadCount(), kMaxPatchThreads);
    if (!WriteReleasePatches(
            m_patchTargets, m_earlier, m_bSign, nThreads, m_view.StopToken(),
            [this](const std::string& strLine) { m_view.SetStatus(strLine); }, index, record, strPath, strWhy))
    {
        return m_view.Stopped() ? CStepResult::Stopped() : Refuse(strPath, strWhy);
    }
    return CStepResult::Done();
}

// The patch index, which the release file then covers, and the record that proves its patches to the next run;
// neither when no patch is left.
CStepResult CPackWorker::CRun::WritePatchIndexFile(const PatchIndex& index, const PatchRecord& record)
{
    const std::string strIndexPath = ".\\" + std::string(kPatchIndexFileName);
    const std::string strRecordPath = ".\\" + std::string(kPatchRecordFileName);
    if (index.empty())
    {
        // No patch holds any more: the folder serves what a folder without patches serves. An index left behind
        // would offer players patches nobody keeps.
        if (!RemoveFile(NativeWinPath(strIndexPath)) && errno != ENOENT)
        {
            return Refuse(kPatchIndexFileName, "cannot remove it: " + PackFailureReason(errno));
        }
        RemoveFile(NativeWinPath(strRecordPath)); // proves nothing any more
        return CStepResult::Done();
    }
    const std::string strText = WritePatchIndex(index);
    if (strText.size() > kMaxPatchIndexBytes)
    {
        return Refuse(kPatchIndexFileName, "the patch index would be longer than players read");
    }
    // The record before the index it proves: an index whose record did not follow proves nothing to the next run.
    if (!WriteManifestFile(strRecordPath, WritePatchRecord(record)))
    {
        return Refuse(kPatchRecordFileName, "cannot write it: " + PackFailureReason(errno));
    }
    if (!WriteManifestFile(strIndexPath, strText))
    {
        return Refuse(kPatchIndexFileName, "cannot write it: " + PackFailureReason(errno));
    }
    m_release.files[kPatchIndexFileName] =
        CReleaseFileEntry{CSha256::HexOf(strText), static_cast<uint64_t>(strText.size())};
    return CStepResult::Done();
}

CStepResult CPackWorker::CRun::WriteManifest()
{
    m_strManifest = ManifestText(std::move(m_strManifest));
    // Players count the lines they read against the release's count: every line must read back as written.
    PatchList readBack;
    ReadPatchList(m_strManifest, readBack);
    if (readBack.size() != m_listed.size())
    {
        return Refuse(kManifestFileName, "a line of it would not read back as the file it lists");
    }
    if (!WriteManifestFile(".\\" + std::string(kManifestFileName), m_strManifest))
    {
        return Refuse(kManifestFileName, "cannot write it: " + PackFailureReason(errno));
    }
    return CStepResult::Done();
}

// The release file beside the manifest: signed with the key, or without one the unsigned release record.
CStepResult CPackWorker::CRun::Sign()
{
    return m_bSign ? WriteSignedRelease() : WriteReleaseRecord();
}

// The release record names the manifest just written and how many files it lists, so that a player can tell it
// arrived whole before removing what it no longer lists. A release file made for this very manifest stays as it
// is, as the manifest does: a signed one goes on serving players with a key.
CStepResult CPackWorker::CRun::WriteReleaseRecord()
{
    const std::string strSha256 = CSha256::HexOf(m_strManifest);
    const std::string strRecordPath = ".\\" + std::string(kReleaseFileName);
    const std::optional<std::string> earlier = ReadSmallFile(strRecordPath);
    std::string strWhy;
    const std::optional<CReleaseRecord> earlierRecord =
        earlier ? ReadReleaseRecord(*earlier, strWhy) : std::optional<CReleaseRecord>();
    const bool bKept =
        earlierRecord && earlierRecord->strManifestSha256 == strSha256 && earlierRecord->nFiles == m_listed.size();
    if (!bKept &&
        !WriteManifestFile(strRecordPath, FormatReleaseRecord(NextReleaseNumber(), strSha256, m_listed.size())))
    {
        return Refuse(kReleaseFileName, "cannot write it: " + PackFailureReason(errno));
    }
    return CStepResult::Done();
}

// The release file signs the manifest just written and every file as its archive holds it.
CStepResult CPackWorker::CRun::WriteSignedRelease()
{
    m_release.nNumber = NextReleaseNumber();
    m_release.strManifestSha256 = CSha256::HexOf(m_strManifest);
    std::string strSignError;
    const std::optional<std::string> signedText = SignRelease(m_release, m_key, strSignError);
    if (!signedText)
    {
        return Refuse(kReleaseFileName, strSignError);
    }
    if (!WriteManifestFile(".\\" + std::string(kReleaseFileName), *signedText))
    {
        return Refuse(kReleaseFileName, "cannot write it: " + PackFailureReason(errno));
    }
    return CStepResult::Done();
}

// Sources go only once every archive and the manifest are complete, so a failed run leaves every source; and only
// a source that is still what its archive holds, inside the folder.
CStepResult CPackWorker::CRun::RemoveSources()
{
    if (!m_bDeleteAfterPack)
    {
        return CStepResult::Done();
    }
    fs::path root;
    if (!CanonicalPath(".", root))
    {
        return Refuse(".", std::string("cannot tell where the folder lies: ") + std::strerror(errno));
    }
    const std::size_t nBaseLength = std::string(kBaseFolder).size();
    for (const Packed& source : m_packed)
    {
        const std::string strRelative = source.strSource.substr(nBaseLength);
        std::string strWhy;
        switch (RemovePackedSource(root, source.strSource, source.stamp, strWhy))
        {
        case ESourceRemoval::Removed:
            break;
        case ESourceRemoval::Outside:
            m_view.SetStatus("Not removing (outside the folder): " + strRelative);
            break;
        case ESourceRemoval::Changed:
        case ESourceRemoval::Failed:
            return Refuse(strRelative, strWhy);
        }
    }
    return CStepResult::Done();
}
