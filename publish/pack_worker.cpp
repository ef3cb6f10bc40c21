#include "publish/pack_worker.h"

#include "publish/archive_pool.h"
#include "publish/manifest_file.h"
#include "publish/pack_plan.h"
#include "publish/release_patches.h"
#include "publish/source_removal.h"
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

} // namespace

bool CPackWorker::WritePatches(CStopGuardView& view, const std::vector<CEarlierRelease>& earlier, bool bSign,
                               std::vector<CPatchTarget>& targets, const std::map<std::string, CListedFile>& listed,
                               std::optional<std::string>& indexText)
{
    PatchIndex index;
    PatchRecord record;
    if (!earlier.empty())
    {
        for (CPatchTarget& target : targets)
        {
            // No patch is smaller than nothing.
            target.nArchiveSize = RegularFileSize(NativeWinPath(target.strSource + kArchiveSuffix)).value_or(0);
        }
        view.SetStatus("Making patches from " + std::to_string(earlier.size()) + " earlier release" +
                       (earlier.size() == 1 ? "" : "s"));
        std::string strPath;
        std::string strWhy;
        // Each patch holds both versions and zstd's tables in memory: fewer at once than archives.
        const unsigned nThreads = std::min(ThreadCount(), kMaxPatchThreads);
        if (!WriteReleasePatches(
                targets, earlier, bSign, nThreads, view.StopToken(),
                [&view](const std::string& strLine) { view.SetStatus(strLine); }, index, record, strPath, strWhy))
        {
            if (view.Stopped())
            {
                return false;
            }
            view.SetStatus("Error packing: " + strPath);
            view.ShowErrorDetail(strWhy);
            return false;
        }
    }
    // Patches of an earlier pack run of this folder stay listed while they still provably make the listed files.
    KeepEarlierPatches(listed, bSign, index, record);
    const std::string strIndexPath = ".\\" + std::string(kPatchIndexFileName);
    const std::string strRecordPath = ".\\" + std::string(kPatchRecordFileName);
    if (index.empty())
    {
        // No patch holds any more: the folder serves what a folder without patches serves. An index left behind
        // would offer players patches nobody keeps.
        if (!RemoveFile(NativeWinPath(strIndexPath)) && errno != ENOENT)
        {
            view.SetStatus(std::string("Error packing: ") + kPatchIndexFileName);
            view.ShowErrorDetail("cannot remove it: " + PackFailureReason(errno));
            return false;
        }
        RemoveFile(NativeWinPath(strRecordPath)); // proves nothing any more
        return true;
    }
    std::string strText = WritePatchIndex(index);
    if (strText.size() > kMaxPatchIndexBytes)
    {
        view.SetStatus(std::string("Error packing: ") + kPatchIndexFileName);
        view.ShowErrorDetail("the patch index would be longer than players read");
        return false;
    }
    // The record before the index it proves: an index whose record did not follow proves nothing to the next run.
    if (!WriteManifestFile(strRecordPath, WritePatchRecord(record)))
    {
        view.SetStatus(std::string("Error packing: ") + kPatchRecordFileName);
        view.ShowErrorDetail("cannot write it: " + PackFailureReason(errno));
        return false;
    }
    if (!WriteManifestFile(strIndexPath, strText))
    {
        view.SetStatus(std::string("Error packing: ") + kPatchIndexFileName);
        view.ShowErrorDetail("cannot write it: " + PackFailureReason(errno));
        return false;
    }
    indexText = std::move(strText);
    return true;
}

CPackWorker::~CPackWorker()
{
    StopAndWait();
}

unsigned CPackWorker::ThreadCount() const
{
    const unsigned nThreads = m_nThreads != 0 ? m_nThreads : std::thread::hardware_concurrency();
    return std::clamp(nThreads, 1u, kMaxThreads);
}

bool CPackWorker::RunSteps(CStopGuardView& view)
{
    const auto refuse = [&view](const std::string& strPath, const std::string& strWhy)
    {
        view.SetStatus("Error packing: " + strPath);
        if (!strWhy.empty())
        {
            view.ShowErrorDetail(strWhy);
        }
        return false;
    };

    // The key is read before anything is written: a run that cannot sign publishes nothing.
    const bool bSign = !m_strReleaseKeyFile.empty();
    CReleaseSecretKey key;
    if (bSign)
    {
        std::string strKeyError;
        if (!ReadReleaseSecretKey(m_strReleaseKeyFile, key, strKeyError))
        {
            return refuse(Utf8FileName(NativePath(m_strReleaseKeyFile)), strKeyError);
        }
    }

    // An earlier release that cannot be read ends the run before anything is written, as a key does.
    std::vector<CEarlierRelease> earlier(m_previousFolders.size());
    for (std::size_t i = 0; i < m_previousFolders.size(); ++i)
    {
        std::string strWhy;
        if (!ReadEarlierRelease(m_previousFolders[i], earlier[i], strWhy))
        {
            return refuse(m_previousFolders[i], strWhy);
        }
    }

    // What a killed run left behind is neither published nor kept; nor is the lock file of earlier versions.
    RemoveStaleTemporaries(".");
    RemoveEarlierLockFile();

    CFileList list;
    std::vector<std::string> loops;
    std::vector<CFileList::CPassedOver> passedOver;
    list.Scan(kBaseFolder, "*.*", true, CFileList::sortAppend, false, view.StopToken(), nullptr, &loops, &passedOver);
    if (view.Stopped())
    {
        return false;
    }
    view.SetProgressRange(CMainWindowView::Bar::Total, static_cast<uint64_t>(list.GetSize()));
    const bool bDeleteAfterPack = view.GetDeleteAfterPack();
    const std::size_t nBaseLength = std::string(kBaseFolder).size();
    // A linked folder that leads back to a folder above it holds nothing new: its files are packed under the
    // folder it leads to.
    for (const std::string& strLoop : loops)
    {
        view.SetStatus("Skipping folder loop: " + strLoop.substr(nBaseLength));
    }
    // Names that are no files cannot be published; a folder that cannot be read would go missing unnoticed.
    for (const CFileList::CPassedOver& passed : passedOver)
    {
        const std::string strRelative = passed.strPath.substr(std::min(nBaseLength, passed.strPath.size()));
        if (passed.bFault)
        {
            return refuse(strRelative.empty() ? "." : strRelative, passed.strWhy);
        }
        view.SetStatus("Skipping " + passed.strWhy + ": " + strRelative);
    }

    // Everything is checked before the first archive is written, so a refused folder is left as it was.
    std::vector<CPackItem> items;
    CPackRefusal refusal;
    std::vector<std::string> notes;
    if (!PlanPack(list, m_strReleaseKeyFile, items, refusal, &notes))
    {
        return refuse(refusal.strPath, refusal.strWhy);
    }
    for (const std::string& strNote : notes)
    {
        view.SetStatus(strNote);
    }
    if (view.Stopped())
    {
        return false;
    }

    std::string strManifest;
    CRelease release;
    struct Packed
    {
        std::string strSource;
        CFileStamp stamp;
    };
    std::vector<Packed> packed;
    std::vector<CPatchTarget> patchTargets;
    std::map<std::string, CListedFile> listed;
    // Archives take their places a batch at a time, each only once its data is on disk; what a stop or an
    // error leaves in the batch is removed.
    CReplaceBatch archives;
    const auto commitArchives = [&]
    {
        std::string strFailed;
        if (archives.Commit(&strFailed))
        {
            return true;
        }
        return refuse(strFailed, "cannot put its archive in place: " + PackFailureReason(errno));
    };
    std::vector<CArchiveJob> jobs;
    for (const CPackItem& item : items)
    {
        if (!item.published)
        {
            const CFileEntry& entry = list[item.nIndex];
            jobs.push_back({entry.m_strPath, entry.m_nSize, item.strRelative});
        }
    }
    // Archives are written ahead on the pool's threads; this thread takes them in order, reports them and puts
    // them in place, so the view and the batch see one file after the other as with one thread.
    CArchivePool pool(std::move(jobs), ThreadCount(), view.StopToken());
    const auto showFileBar = [&view](uint64_t nTotal, uint64_t nDone)
    {
        view.SetProgressRange(CMainWindowView::Bar::File, nTotal);
        view.SetProgressPos(CMainWindowView::Bar::File, nDone);
    };
    std::size_t nJob = 0;
    for (const CPackItem& item : items)
    {
        if (view.Stopped())
        {
            return false;
        }
        view.SetProgressPos(CMainWindowView::Bar::Total, static_cast<uint64_t>(item.nIndex) + 1);
        if (item.published)
        {
            // Published before with -delete: listed as the archive that stays holds it.
            view.SetStatus("Keeping: " + item.strRelative);
            AppendPatchLine(strManifest, item.published->dwChecksum, item.strRelative);
            release.files[item.strRelative] = CReleaseFileEntry{item.published->strSha256, item.published->nSize};
            listed[item.strRelative] = {item.published->dwChecksum, item.published->nSize, item.published->strSha256};
            continue;
        }
        const CFileEntry& entry = list[item.nIndex];
        view.SetStatus("Packing: " + item.strRelative);

        std::string strWhy;
        std::optional<CWrittenArchive> archive = pool.Take(nJob++, *this, showFileBar, &strWhy);
        if (archive && !archive->pFile->CommitInto(archives, item.strRelative, nullptr))
        {
            strWhy = "cannot write its archive: " + PackFailureReason(errno);
            archive.reset();
        }
        if (!archive)
        {
            return view.Stopped() ? false : refuse(item.strRelative, strWhy);
        }
        AppendPatchLine(strManifest, archive->dwChecksum, item.strRelative);
        release.files[item.strRelative] = CReleaseFileEntry{archive->strSha256, entry.m_nSize};
        packed.push_back({entry.m_strPath, archive->source});
        listed[item.strRelative] = {archive->dwChecksum, entry.m_nSize, archive->strSha256};
        patchTargets.push_back(
            {item.strRelative, entry.m_strPath, archive->dwChecksum, entry.m_nSize, std::move(archive->strSha256), 0});
        if (archives.Full() && !commitArchives())
        {
            return false;
        }
    }
    if (view.Stopped() || !commitArchives())
    {
        return false;
    }

    // Patches go beside the archives in place, then their index, before the manifest that lists their files: a
    // player that meets the index of a newer run than its manifest finds its files listed otherwise and passes
    // over those patches.
    std::optional<std::string> patchIndexText;
    if (!WritePatches(view, earlier, bSign, patchTargets, listed, patchIndexText))
    {
        return false;
    }
    if (patchIndexText)
    {
        release.files[kPatchIndexFileName] =
            CReleaseFileEntry{CSha256::HexOf(*patchIndexText), static_cast<uint64_t>(patchIndexText->size())};
    }

    strManifest = ManifestText(std::move(strManifest));
    // Players count the lines they read against the release's count: every line must read back as written.
    PatchList readBack;
    ReadPatchList(strManifest, readBack);
    if (readBack.size() != listed.size())
    {
        return refuse(kManifestFileName, "a line of it would not read back as the file it lists");
    }
    if (!WriteManifestFile(".\\" + std::string(kManifestFileName), strManifest))
    {
        return refuse(kManifestFileName, "cannot write it: " + PackFailureReason(errno));
    }

    // Without a key, the release record names the manifest just written and how many files it lists, so that a
    // player can tell it arrived whole before removing what it no longer lists. A release file made for this
    // very manifest stays as it is, as the manifest does: a signed one goes on serving players with a key.
    if (!bSign)
    {
        const std::string strSha256 = CSha256::HexOf(strManifest);
        const std::string strRecordPath = ".\\" + std::string(kReleaseFileName);
        const std::optional<std::string> earlier = ReadSmallFile(strRecordPath);
        std::string strWhy;
        const std::optional<CReleaseRecord> earlierRecord =
            earlier ? ReadReleaseRecord(*earlier, strWhy) : std::optional<CReleaseRecord>();
        const bool bKept =
            earlierRecord && earlierRecord->strManifestSha256 == strSha256 && earlierRecord->nFiles == listed.size();
        if (!bKept &&
            !WriteManifestFile(strRecordPath, FormatReleaseRecord(NextReleaseNumber(), strSha256, listed.size())))
        {
            return refuse(kReleaseFileName, "cannot write it: " + PackFailureReason(errno));
        }
    }
    // The release file signs the manifest just written and every file as its archive holds it.
    if (bSign)
    {
        release.nNumber = NextReleaseNumber();
        release.strManifestSha256 = CSha256::HexOf(strManifest);
        std::string strSignError;
        const std::optional<std::string> signedText = SignRelease(release, key, strSignError);
        if (!signedText)
        {
            return refuse(kReleaseFileName, strSignError);
        }
        if (!WriteManifestFile(".\\" + std::string(kReleaseFileName), *signedText))
        {
            return refuse(kReleaseFileName, "cannot write it: " + PackFailureReason(errno));
        }
    }

    // Sources go only once every archive and the manifest are complete, so a failed run leaves every source; and
    // only a source that is still what its archive holds, inside the folder.
    if (bDeleteAfterPack)
    {
        fs::path root;
        if (!CanonicalPath(".", root))
        {
            return refuse(".", std::string("cannot tell where the folder lies: ") + std::strerror(errno));
        }
        for (const Packed& source : packed)
        {
            const std::string strRelative = source.strSource.substr(nBaseLength);
            std::string strWhy;
            switch (RemovePackedSource(root, source.strSource, source.stamp, strWhy))
            {
            case ESourceRemoval::Removed:
                break;
            case ESourceRemoval::Outside:
                view.SetStatus("Not removing (outside the folder): " + strRelative);
                break;
            case ESourceRemoval::Changed:
            case ESourceRemoval::Failed:
                return refuse(strRelative, strWhy);
            }
        }
    }

    view.SetStatus(kClosingLine);
    return true;
}
