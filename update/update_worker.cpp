#include "update/update_worker.h"

#include "update/archive_fetch.h"
#include "update/fetch_ahead.h"
#include "update/file_turn.h"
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
        const std::optional<uint64_t> nOld = RegularFileSize(ResolveWinPath(file.strPath));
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

// A query no request carried before ("fresh=<16 hex digits>"): a cache keys its store by the whole URL, so it
// must ask the mirror, and a mirror serving static files ignores it.
std::string FreshQuery()
{
    static std::atomic<uint64_t> nCount{0};
    static const uint64_t nStart = []
    {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device() ^
               static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }();
    char sz[32];
    std::snprintf(sz, sizeof(sz), "fresh=%016llx", static_cast<unsigned long long>(nStart + nCount.fetch_add(1)));
    return sz;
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

} // namespace

CUpdateWorker::~CUpdateWorker()
{
    StopAndWait();
}

// What the steps of one run share: the transfer target, the mirrors, the listed files and the work ahead on them,
// the folder listings and the disk. Its end settles the batch: files checked but not yet in place when the run
// ends early are dropped on a stop (their archives stay and install at the next start), and after an error line
// the files before it still take their place.
class CUpdateWorker::CRun
{
public:
    CRun(CUpdateWorker& worker, CStepDriver& driver)
        : m_worker(worker), m_driver(driver), m_view(driver.View()),
          fileBar(m_view), target{.pProgress = &fileBar, .stop = m_view.StopToken(), .nKeepFree = room.Reserve()},
          sources(worker.m_releaseKey, worker.m_releaseKey ? ReadAcceptedRelease() : 0, target),
          index(worker.m_bFullVerify), indexLoaded(std::async(std::launch::async,
                                                              [this]
                                                              {
                                                                  index.SetFolders(&listings);
                                                                  return index.Load();
                                                              }))
    {
    }
    ~CRun()
    {
        ahead.reset(); // the transfers ahead end first
        if (m_view.Stopped() || m_driver.Refused())
        {
            m_worker.m_batch.Discard();
        }
        else if (m_worker.m_batch.Size() != 0)
        {
            m_driver.GoesOn(m_worker.PutBatchInPlace(*this));
        }
    }
    CRun(const CRun&) = delete;
    CRun& operator=(const CRun&) = delete;

private:
    CUpdateWorker& m_worker;
    CStepDriver& m_driver;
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
    // What a killed run left behind is removed while the update information arrives; nothing is written before.
    m_patchList.clear();
    m_release.reset();
    CRun run(*this, driver);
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
                    [&] { return PrepareTurns(view, run); },
                    [&] { return EachPart(run.files.size(), view.StopToken(), eachFile); },
                    [&] { return PutBatchInPlace(run); }, [&] { return FinishIndex(view, run); }))
    {
        return false;
    }
    m_bDone.store(true);
    view.ShowPlayState();
    view.SetStatus(kClosingLine);
    return true;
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
        view.SetStatus("Skipping the updater's own file: " + strOwn);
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
        if (const std::optional<CDiskShortfall> shortfall = PlanDisk(run.files, run.room.Free()))
        {
            return CStepResult::Failed("Error installing: " + shortfall->strPath, DiskFullDetail(shortfall->nMissing));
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
    // A mirror chosen during the run applies from this file on.
    const std::optional<std::string> selected = view.GetSelectedMirror();
    std::optional<std::string> fileHost = selected;
    if (fileHost && !run.sources.IsUsable(*fileHost))
    {
        fileHost.reset();
    }
    run.ahead->SetHost(fileHost);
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
        // A start ended between installing the file and removing its archive leaves the archive behind.
        CLocalArchive(file.strArchive).Discard(&run.listings);
        CLocalArchive(LocalPatchName(file.strArchive)).Discard(&run.listings);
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
    CFileTurn turn(run.target, *run.ahead, nIndex, run.sources, file.strArchive, selected,
                   [&view] { return view.GetSelectedMirror(); });
    const CStepResult result =
        UpdateFile(view, run, turn, fileHost, CListedFile{file.strPath, file.dwChecksum, file.pSigned, &roomForFile});
    if (result.IsDone())
    {
        run.ahead->Advance(nIndex + 1);
    }
    return result;
}

CStepResult CUpdateWorker::UpdateFile(CStopGuardView& view, CRun& run, CFileTurn& turn,
                                      const std::optional<std::string>& primary, const CListedFile& file)
{
    std::optional<std::string> firstHost = turn.FirstHost(primary);
    // The error line a run ends with is the selected mirror's, whatever the others did.
    CStepResult first = CStepResult::Failed("Error downloading: " + file.strPath);
    bool bFirst = firstHost.has_value();
    bool bTried = false;
    const CRelease* pRelease = m_release ? &*m_release : nullptr;
    const auto others = [&view] { return view.GetOtherMirrors(); };
    CMirrorTries tries = run.sources.TriesFor(firstHost, others, file.strPath, file.dwChecksum, pRelease);
    for (;;)
    {
        if (view.Stopped())
        {
            return CStepResult::Stopped();
        }
        const std::optional<std::string> host = tries.Next();
        if (!host)
        {
            break;
        }
        if (!bFirst)
        {
            // Whatever the last mirror left of the archive is not this one's.
            turn.SettleAhead();
            turn.archive.Discard();
        }
        CMirrorTry tried = TryMirror(view, run, turn, *host, file, bFirst);
        bTried = true;
        if (tried.bSwitched)
        {
            // The player chose another mirror while the file arrived: it comes from that one, then the others.
            firstHost = turn.Restart();
            first = CStepResult::Failed("Error downloading: " + file.strPath);
            bFirst = firstHost.has_value();
            tries = run.sources.TriesFor(firstHost, others, file.strPath, file.dwChecksum, pRelease);
            continue;
        }
        if (tried.result.End() != CStepResult::EEnd::Failed || !tried.bMirrorFault)
        {
            return tried.result;
        }
        if (!tried.bAnswered)
        {
            run.sources.MarkUnreachable(*host);
        }
        if (bFirst)
        {
            first = std::move(tried.result);
            bFirst = false;
        }
    }
    if (view.Stopped())
    {
        return CStepResult::Stopped();
    }
    if (!bTried)
    {
        view.SetStatus("Downloading: " + file.strPath);
    }
    return first;
}

CUpdateWorker::CMirrorTry CUpdateWorker::TryMirror(CStopGuardView& view, CRun& run, CFileTurn& turn,
                                                   const std::string& strHost, const CListedFile& file, bool bFirst)
{
    // An archive that does not install may be one left by an earlier start, or one a cache on the way keeps from
    // an earlier release (caches do not heed the request's no-cache): it is fetched afresh once, with a query
    // no cache has an answer to, before the mirror counts as failed.
    CTryState state;
    if (bFirst)
    {
        if (std::optional<CStepResult> patched = TryPatch(view, run, turn, strHost, file))
        {
            return {patched->IsDone() && m_batch.Full() ? PutBatchInPlace(run) : std::move(*patched)};
        }
    }
    for (;;)
    {
        view.SetStatus("Downloading: " + file.strPath);
        CDownload fetched =
            turn.Fetch(strHost, file.strPath, SignedArchiveCap(file.strPath, file.pSigned), state.strQuery);
        if (view.Stopped())
        {
            return {CStepResult::Stopped()};
        }
        if (turn.Switched())
        {
            return {CStepResult::Stopped(), false, true, true};
        }
        CTryNext next;
        if (!fetched.bComplete)
        {
            next = AfterFailedFetch(view, run, turn, fetched, file, state);
        }
        else
        {
            view.SetStatus("Unpacking: " + file.strPath);
            const bool bInMemory = fetched.body.has_value();
            const CArchiveInstall installed = InstallArchive(
                turn.archive.Name(), std::move(fetched.body),
                {file.strPath, file.dwChecksum, file.pSigned, *this, m_batch.Files(), &run.listings, file.pRoomMaker,
                 &m_batch});
            if (installed.eEnd != CArchiveInstall::EEnd::Installed && view.Stopped())
            {
                // Aborted between chunks: the archive is whole and the next start unpacks it.
                return {CStepResult::Stopped()};
            }
            next = AfterInstall(run, turn, installed, bInMemory, file, state);
        }
        if (next.end)
        {
            return std::move(*next.end);
        }
    }
}

std::optional<CStepResult> CUpdateWorker::TryPatch(CStopGuardView& view, CRun& run, CFileTurn& turn,
                                                   const std::string& strHost, const CListedFile& file)
{
    const std::optional<CPatchSource> patch = turn.ahead.PatchFor(turn.nIndex);
    if (!patch || (turn.PeekAhead() && !turn.PeekAhead()->patch))
    {
        return std::nullopt;
    }
    view.SetStatus("Downloading: " + file.strPath);
    const CLocalArchive localPatch(LocalPatchName(turn.archive.Name()));
    const CDownload fetched = turn.FetchInto(strHost, PatchUrl(strHost, file.strPath, patch->dwOldChecksum),
                                             localPatch.Name(), patch->nPatchSize);
    if (view.Stopped())
    {
        return std::nullopt; // what arrived of the patch stays for the next start
    }
    if (fetched.info.nLocalErrno == ELOOP)
    {
        const std::string& strLink = fetched.info.strLocalFile.empty() ? localPatch.Name() : fetched.info.strLocalFile;
        return CStepResult::Failed("Error installing: " + file.strPath, LocalErrorDetail(ELOOP, strLink));
    }
    if (!turn.Switched())
    {
        view.SetStatus("Patching: " + file.strPath);
        if (InstallFromPatch(*patch, fetched, localPatch.Name(), file.strPath, file.dwChecksum, file.pSigned,
                             m_batch.Files(), &run.listings, view.StopToken()))
        {
            // Installed by this program as surely as from an archive: a release that drops it removes it.
            run.index.NoteUnpacked(file.strPath, file.dwChecksum, file.pSigned, patch->nNewSize);
            if (!fetched.body)
            {
                m_batch.KeepArchive(file.strPath, localPatch);
            }
            return CStepResult::Done();
        }
    }
    if (!view.Stopped())
    {
        localPatch.Discard();
    }
    return std::nullopt;
}

CUpdateWorker::CTryNext CUpdateWorker::AfterFailedFetch(CStopGuardView& view, CRun& run, CFileTurn& turn,
                                                        const CDownload& fetched, const CListedFile& file,
                                                        CTryState& state)
{
    const CDownloadInfo& info = fetched.info;
    // What arrived stays: the next start continues it.
    if (IsDiskFullErrno(info.nLocalErrno) && !state.bRoomMade)
    {
        state.bRoomMade = true;
        CStepResult made = MakeRoom(run, turn);
        if (!made.IsDone())
        {
            return {false, CMirrorTry{std::move(made)}};
        }
        return {true}; // the transfer goes on from what arrived
    }
    if (info.nLocalErrno != 0)
    {
        // The install folder refused the archive (or its side file): no mirror can help.
        std::string strDetail =
            LocalErrorDetail(info.nLocalErrno, info.strLocalFile.empty() ? turn.archive.Name() : info.strLocalFile);
        if (IsDiskFullErrno(info.nLocalErrno))
        {
            // The rest of the archive, and the file it unpacks to (the release's size, or about the archive's).
            const uint64_t nRest = info.nLength - std::min<uint64_t>(info.nLength, turn.archive.HeldBytes());
            strDetail = DiskFullDetail(
                ShortOf(run, nRest + (file.pSigned != nullptr ? file.pSigned->nSize : info.nLength), nRest));
        }
        return {false, CMirrorTry{CStepResult::Failed("Error installing: " + file.strPath, strDetail), false, true}};
    }
    if (IsBusyAnswer(info) && state.nBusy < kBusyRetries)
    {
        // A busy mirror is waited for, within a bound, then asked again.
        if (!WaitUnlessStopped(view, BusyRetryDelay(info, state.nBusy++)))
        {
            return {false, CMirrorTry{CStepResult::Stopped()}};
        }
        return {true};
    }
    // A mirror too slow for the transfer's deadline counts as one that does not answer.
    return {false, CMirrorTry{CStepResult::Failed("Error downloading: " + file.strPath,
                                                  TransferFailureDetail(file.strPath, info,
                                                                        SignedArchiveCap(file.strPath, file.pSigned))),
                              true, info.bAnswered && !info.bTooSlow}};
}

CUpdateWorker::CTryNext CUpdateWorker::AfterInstall(CRun& run, CFileTurn& turn, const CArchiveInstall& installed,
                                                    bool bInMemory, const CListedFile& file, CTryState& state)
{
    using EEnd = CArchiveInstall::EEnd;
    if (installed.eEnd == EEnd::Installed)
    {
        run.index.NoteUnpacked(file.strPath, file.dwChecksum, file.pSigned, installed.nFileSize);
        if (!bInMemory && !turn.archive.KeptUntilInPlace())
        {
            if (!turn.archive.Discard())
            {
                return {false, CMirrorTry{CStepResult::Failed("Error installing: " + file.strPath)}};
            }
        }
        else if (!bInMemory)
        {
            m_batch.KeepArchive(file.strPath, turn.archive);
        }
        if (m_batch.Full())
        {
            CStepResult put = PutBatchInPlace(run);
            if (!put.IsDone())
            {
                return {false, CMirrorTry{std::move(put)}};
            }
        }
        return {false, CMirrorTry{CStepResult::Done()}};
    }
    if (installed.nDiskFullNeed != 0 && !state.bRoomMade)
    {
        // The archive stays: once there is room it is unpacked again (one held in memory is fetched again).
        state.bRoomMade = true;
        CStepResult made = MakeRoom(run, turn);
        if (!made.IsDone())
        {
            return {false, CMirrorTry{std::move(made)}};
        }
        return {true};
    }
    // A complete archive that does not install never will; one the folder refused waits for the next start.
    if (installed.eEnd != EEnd::LocalFailure)
    {
        turn.archive.Discard();
    }
    if ((installed.eEnd == EEnd::BadArchive || installed.eEnd == EEnd::Unverified) && !state.bRetried)
    {
        state.bRetried = true;
        state.strQuery = FreshQuery();
        return {true};
    }
    if (installed.eEnd == EEnd::Unverified)
    {
        return {false,
                CMirrorTry{CStepResult::Refused("Error verifying: " + file.strPath, installed.strArchiveDetail), true}};
    }
    std::string strDetail;
    if (installed.nDiskFullNeed != 0)
    {
        strDetail = DiskFullDetail(ShortOf(run, installed.nDiskFullNeed, installed.nDiskFullNeed));
    }
    else if (installed.eEnd == EEnd::LocalFailure)
    {
        strDetail = installed.strLocalDetail;
    }
    else
    {
        strDetail = installed.strArchiveDetail;
    }
    return {false, CMirrorTry{CStepResult::Failed("Error installing: " + file.strPath, strDetail),
                              installed.eEnd == EEnd::BadArchive}};
}

CStepResult CUpdateWorker::MakeRoom(CRun& run, CFileTurn& turn)
{
    // Archives of files already unpacked go once their files are in place; then those fetched for later files,
    // the last listed first.
    CStepResult put = PutBatchInPlace(run);
    if (put.IsDone())
    {
        turn.ahead.DropLater(turn.nIndex);
    }
    return put;
}

uint64_t CUpdateWorker::ShortOf(const CRun& run, uint64_t nNeeded, uint64_t nStep) const
{
    const uint64_t nFree = run.room.Free();
    // When the disk seems to have room after all (a quota, a file size limit), what the failed step needed.
    return nNeeded > nFree ? nNeeded - nFree : nStep;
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
