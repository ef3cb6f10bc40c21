#include "update/update_worker.h"

#include "update/archive_fetch.h"
#include "update/fetch_ahead.h"
#include "update/files/local_error.h"
#include "update/files/native_fs.h"
#include "update/files/safe_path.h"
#include "update/install_archive.h"
#include "update/mirror_sources.h"
#include "update/net/http_transfer.h"
#include "update/net/transfer_failure.h"
#include "update/patch_install.h"
#include "update/run/stop_guard_view.h"
#include "update/sign/accepted_release.h"
#include "update/stale_file.h"
#include "update/zip/pack_archive.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace
{

struct CDiskShortfall
{
    std::string strPath; // the first file that does not fit
    uint64_t nMissing = 0;
};

// Whether the signed files fit the disk: every file that grows needs the growth, and the largest file needs room
// for its archive and for its unpacked copy while the old one is still there. Nothing when they fit.
std::optional<CDiskShortfall> PlanDisk(const std::vector<CFetchAhead::File>& files, uint64_t nFree,
                                       CFolderListingCache& listings)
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
        const CFolderListingCache::CFound found = listings.Find(file.strPath);
        const std::optional<uint64_t> nOld = found.bMaybeThere ? RegularFileSize(found.native) : std::nullopt;
        const uint64_t nNew = file.pSigned->nSize;
        if (nOld == nNew)
        {
            continue; // most likely current; a file of the same size takes no more room
        }
        nGrowth += !nOld ? nNew : nNew > *nOld ? nNew - *nOld : 0;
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

} // namespace

CUpdateWorker::~CUpdateWorker()
{
    StopAndWait();
}

// What the steps of one run share: the transfer target, the mirrors, the listed files and the work ahead on them,
// the folders and the disk.
class CUpdateWorker::CRun
{
public:
    CRun(CUpdateWorker& worker, CStopGuardView& view)
        : m_worker(worker), m_view(view),
          fileBar(view), target{.pProgress = &fileBar, .stop = view.StopToken(), .nKeepFree = room.Reserve()},
          sources(worker.m_releaseKey, worker.m_releaseKey ? ReadAcceptedRelease() : 0, target),
          index(worker.m_bFullVerify), indexLoaded(std::async(std::launch::async,
                                                              [this]
                                                              {
                                                                  index.SetFolders(&listings);
                                                                  return index.Load();
                                                              }))
    {
    }
    CRun(const CRun&) = delete;
    CRun& operator=(const CRun&) = delete;

    // What a stale file's story works with.
    CRunShared Shared()
    {
        return {m_view, target, *ahead,   sources,  m_worker.m_batch,
                index,  room,   listings, m_worker, m_worker.m_release ? &*m_worker.m_release : nullptr};
    }

private:
    CUpdateWorker& m_worker;
    CStopGuardView& m_view;

public:
    CFileBarProgress fileBar;
    // What the disk holds for the run: a transfer into a local archive never takes its reserve.
    CDiskRoom room{"."};
    const CTransferTarget target;
    CMirrorSources sources;
    std::optional<std::string> selected;
    std::string manifestHost; // the mirror whose update information the run acts on
    std::vector<CFetchAhead::File> files;
    // The folders the run looks in, each looked at once in the run and kept up to date by what the run makes.
    CFolderListingCache listings;
    // What the last successful run recorded of each file, read while the update information arrives.
    CRunIndex index;
    std::future<EIndexLoad> indexLoaded;
    std::optional<CFetchAhead> ahead;
    // The files that leave to make room for others, by comparable path: each is said once.
    std::set<std::string> leaving;
};

bool CUpdateWorker::RunSteps(CStepDriver& driver)
{
    CStopGuardView& view = driver.View();
    m_patchList.clear();
    m_release.reset();
    CRun run(*this, view);
    // What a killed run left behind is removed while the update information arrives; nothing is written before.
    // The walk lists every folder, and the run's view of them learns each listing.
    std::future<int> staleRemoved =
        std::async(std::launch::async, [&run] { return RemoveStaleTemporaries(".", &run.listings); });
    const auto eachFile = [&](std::size_t i) { return FileTurn(view, run, i); };
    if (!driver.Run([&] { return LoadUpdateInformation(view, run); },
                    [&]
                    {
                        staleRemoved.wait();
                        return RecordRelease();
                    },
                    [&] { return TakeNewUpdater(view, run); }, [&] { return PrepareTurns(view, run); },
                    [&] { return EachPart(run.files.size(), view.StopToken(), eachFile); },
                    [&] { return PutBatchInPlace(run); }, [&] { return FinishIndex(view, run); }))
    {
        staleRemoved.wait();
        SettleBatch(driver, run);
        return false;
    }
    m_bDone.store(true);
    view.ShowPlayState();
    view.SetStatus(kClosingLine);
    return true;
}

void CUpdateWorker::SettleBatch(CStepDriver& driver, CRun& run)
{
    run.ahead.reset(); // the transfers ahead end first
    if (driver.View().Stopped() || driver.Refused())
    {
        m_batch.Discard();
    }
    else if (m_batch.Size() != 0)
    {
        // After the run's error line: a failure here shows nothing more (the driver shows the first one only).
        driver.GoesOn(m_batch.PutInPlace(run.index));
    }
}

CStepResult CUpdateWorker::LoadUpdateInformation(CStopGuardView& view, CRun& run)
{
    run.selected = view.GetSelectedMirror();
    if (!run.selected)
    {
        return CStepResult::Failed("Error downloading update information");
    }
    view.SetStatus("Downloading update information");
    // The selected mirror's update information; when it has none that passes, the first other mirror's that does.
    const CMirrorManifest* pManifest = run.sources.Load(*run.selected);
    run.manifestHost = *run.selected;
    if (pManifest == nullptr && !view.Stopped())
    {
        for (const std::string& strHost : view.GetOtherMirrors())
        {
            pManifest = run.sources.Load(strHost);
            run.manifestHost = strHost;
            if (pManifest != nullptr || view.Stopped())
            {
                break;
            }
        }
    }
    if (view.Stopped())
    {
        return CStepResult::Stopped();
    }
    if (pManifest == nullptr)
    {
        const CMirrorFailure failure = run.sources.Failure(*run.selected);
        return CStepResult::Failed(failure.strLine, failure.strDetail);
    }
    m_patchList = pManifest->list;
    m_release = pManifest->release;
    // The player's updater.ini and the program's other own files are never replaced, whatever a manifest lists.
    for (const std::string& strOwn : pManifest->ownFiles)
    {
        m_patchList.erase(strOwn);
        // This platform's updater, signed, is the next step's (TakeNewUpdater).
        if (!SelfUpdateTakes(strOwn, m_release.has_value()))
        {
            view.SetStatus("Skipping the updater's own file: " + strOwn);
        }
    }
    return CStepResult::Done();
}

CStepResult CUpdateWorker::RecordRelease()
{
    // The release is recorded before the first file is replaced: a run that fails midway leaves files of this
    // release, which a mirror still serving an older one must not roll back.
    if (m_release && m_release->nNumber > ReadAcceptedRelease() && !WriteAcceptedRelease(m_release->nNumber))
    {
        const int nErrno = errno;
        return CStepResult::Failed(std::string("Error installing: ") + kAcceptedReleaseFileName,
                                   LocalErrorDetail(nErrno, kAcceptedReleaseFileName));
    }
    return CStepResult::Done();
}

CStepResult CUpdateWorker::TakeNewUpdater(CStopGuardView& view, CRun& run)
{
    const CMirrorManifest* pManifest = run.sources.Load(run.manifestHost);
    if (pManifest == nullptr)
    {
        return CStepResult::Done();
    }
    return m_selfUpdate.Run({view, pManifest->list, m_release ? &*m_release : nullptr, run.sources, run.manifestHost,
                             [&view] { return view.GetOtherMirrors(); }, run.target, m_arguments,
                             m_bWaitsForNewUpdater});
}

CStepResult CUpdateWorker::PrepareTurns(CStopGuardView& view, CRun& run)
{
    view.SetProgressRange(CMainWindowView::Bar::Total, m_patchList.size());
    view.SetProgressPos(CMainWindowView::Bar::Total, 0);
    run.files.reserve(m_patchList.size());
    for (const auto& [strPath, dwChecksum] : m_patchList)
    {
        const CReleaseFileEntry* pSigned = nullptr;
        if (m_release)
        {
            const auto it = m_release->files.find(strPath);
            pSigned = it != m_release->files.end() ? &it->second : nullptr;
        }
        run.files.push_back({strPath, dwChecksum, LocalArchiveName(strPath), pSigned,
                             PatchesFor(run.sources.Patches(*run.selected), strPath, dwChecksum, pSigned)});
    }
    // With a key the sizes of the new files are known: a disk that cannot hold them ends the run before anything
    // is fetched, naming what is missing.
    if (m_release)
    {
        if (const std::optional<CDiskShortfall> shortfall = PlanDisk(run.files, run.room.Free(), run.listings))
        {
            return CStepResult::Failed("Error installing: " + shortfall->strPath,
                                       DiskFullDetailOf(shortfall->nMissing));
        }
    }
    // Checksums and archives of the files ahead are worked on while each file's turn comes in list order.
    run.ahead.emplace(run.files, m_nConnections, view.StopToken(), &run.room);
    run.indexLoaded.wait();
    run.ahead->SetIndex(&run.index);
    run.ahead->SetFolders(&run.listings);
    run.ahead->Start(run.sources.IsUsable(*run.selected) ? run.selected : std::nullopt);
    return CStepResult::Done();
}

CStepResult CUpdateWorker::FileTurn(CStopGuardView& view, CRun& run, std::size_t nIndex)
{
    const CFetchAhead::File& file = run.files[nIndex];
    // A mirror chosen during the run applies from this file on; the token comes first, so no change is missed.
    std::stop_token selectionChange = view.SelectionChange();
    std::optional<std::string> selected = view.GetSelectedMirror();
    run.ahead->SetHost(selected && run.sources.IsUsable(*selected) ? selected : std::nullopt);
    view.SetProgressPos(CMainWindowView::Bar::Total, nIndex + 1);
    view.SetStatus("Verifying: " + file.strPath);
    const std::optional<CFetchAhead::EScan> scan = run.ahead->WaitScanned(nIndex);
    if (!scan)
    {
        return CStepResult::Stopped();
    }
    // A mirror could otherwise make the run read, or name archives after, files outside the folder.
    if (*scan == CFetchAhead::EScan::Unsafe)
    {
        return CStepResult::Failed("Error installing: " + file.strPath);
    }
    if (*scan == CFetchAhead::EScan::Current)
    {
        run.ahead->Advance(nIndex + 1);
        return CStepResult::Done();
    }
    if (m_release && file.pSigned == nullptr)
    {
        return CStepResult::Refused("Error verifying: " + file.strPath);
    }
    // A file of the release before may stand where a folder of this one goes, or a folder where it goes: the
    // extraction asks, and what may go leaves as this file takes its place, with the batch.
    class CRoomForFile : public CRoomMaker
    {
    public:
        CRoomForFile(CStopGuardView& view, CRun& run, const std::string& strPath)
            : m_view(view), m_run(run), m_strPath(strPath)
        {
        }
        std::optional<CMakeRoom> MakeRoom(const fs::path& blocker, bool bFolder, std::string& strWhy) override
        {
            CRunIndex::CRoomPlan plan = m_run.index.PlanRoom(
                m_strPath, blocker, bFolder, [this] { return m_run.sources.WhyUnproven(m_run.manifestHost); });
            if (!plan.room)
            {
                strWhy = std::move(plan.strRefusal);
                return std::nullopt;
            }
            for (const std::string& strRemoved : plan.removed)
            {
                // Another file of the batch may have made the same room.
                if (m_run.leaving.insert(ComparableIndexPath(strRemoved)).second)
                {
                    m_view.SetStatus("Removing: " + strRemoved);
                }
            }
            return std::move(plan.room);
        }

    private:
        CStopGuardView& m_view;
        CRun& m_run;
        const std::string& m_strPath;
    } roomForFile(view, run, file.strPath);
    // Fetching ahead keeps room for this file: its archive and the file it unpacks to.
    run.room.SetTurnNeed(file.pSigned != nullptr ? 2 * file.pSigned->nSize : 0);
    run.index.NoteInstalling(file.strPath);
    CRunShared shared = run.Shared();
    CStaleFile stale(shared, nIndex, file, std::move(selected), std::move(selectionChange), &roomForFile);
    const CStepResult result = stale.Update();
    if (!result.IsDone())
    {
        return result;
    }
    run.ahead->Advance(nIndex + 1);
    return m_batch.Full() ? PutBatchInPlace(run) : result;
}

CStepResult CUpdateWorker::FinishIndex(CStopGuardView& view, CRun& run)
{
    // Files go only when the list that no longer names them is proven the publisher's whole list.
    const auto whyUnproven = [&run] { return run.sources.WhyUnproven(run.manifestHost); };
    if (const std::optional<CRunIndex::CFailure> failure = run.index.Finish(view, m_patchList, whyUnproven))
    {
        return CStepResult::Failed(failure->strLine, failure->strDetail);
    }
    return CStepResult::Done();
}

CStepResult CUpdateWorker::PutBatchInPlace(CRun& run)
{
    return m_batch.PutInPlace(run.index);
}
