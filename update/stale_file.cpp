#include "update/stale_file.h"

#include "update/archive_fetch.h"
#include "update/files/local_error.h"
#include "update/files/native_fs.h"
#include "update/install_archive.h"
#include "update/net/transfer_failure.h"
#include "update/patch_install.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <utility>

namespace
{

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

CVerdict Again()
{
    return {CVerdict::EKind::Again, CStepResult::Done()};
}

CVerdict NextMirror(CStepResult result, bool bUnreachable = false)
{
    CVerdict verdict{CVerdict::EKind::NextMirror, std::move(result)};
    verdict.bUnreachable = bUnreachable;
    return verdict;
}

} // namespace

std::string DiskFullDetailOf(uint64_t nMissing)
{
    // Rounded up: freeing the amount named is always enough.
    const uint64_t nTenths = (nMissing * 10 + (1u << 20) - 1) >> 20;
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%llu.%llu MB needed", static_cast<unsigned long long>(nTenths / 10),
                  static_cast<unsigned long long>(nTenths % 10));
    return std::string("not enough disk space: ") + sz;
}

CStaleFile::CStaleFile(CRunShared& run, std::size_t nIndex, const CFetchAhead::File& file,
                       std::optional<std::string> selected, std::stop_token selectionChange, CRoomMaker* pRoomMaker)
    : m_run(run), m_nIndex(nIndex), m_file(file), m_archive(file.strArchive), m_selected(std::move(selected)),
      m_selectionChange(std::move(selectionChange)), m_pRoomMaker(pRoomMaker)
{
}

CStepResult CStaleFile::Update()
{
    CStopGuardView& view = m_run.view;
    std::optional<std::string> primary = m_selected;
    if (primary && !m_run.sources.IsUsable(*primary))
    {
        primary.reset();
    }
    std::optional<std::string> firstHost = FirstHost(primary);
    // The error line a run ends with is the selected mirror's, whatever the others did.
    CStepResult first = CStepResult::Failed("Error downloading: " + m_file.strPath);
    bool bFirst = firstHost.has_value();
    bool bTried = false;
    const auto others = [&view] { return view.GetOtherMirrors(); };
    CMirrorTries tries = m_run.sources.TriesFor(firstHost, others, m_file.strPath, m_file.dwChecksum, m_run.pRelease);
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
            SettleAhead();
            m_archive.Discard();
        }
        CVerdict verdict = TryMirror(*host, bFirst);
        bTried = true;
        switch (verdict.eKind)
        {
        case CVerdict::EKind::Switched:
            // The player chose another mirror while the file arrived: it comes from that one, then the others.
            firstHost = Restart();
            first = CStepResult::Failed("Error downloading: " + m_file.strPath);
            bFirst = firstHost.has_value();
            tries = m_run.sources.TriesFor(firstHost, others, m_file.strPath, m_file.dwChecksum, m_run.pRelease);
            continue;
        case CVerdict::EKind::NextMirror:
            if (verdict.bUnreachable)
            {
                m_run.sources.MarkUnreachable(*host);
            }
            if (bFirst)
            {
                first = std::move(verdict.result);
                bFirst = false;
            }
            continue;
        case CVerdict::EKind::Installed:
        case CVerdict::EKind::Again: // TryMirror asks again itself
        case CVerdict::EKind::Halt:
            return std::move(verdict.result);
        }
    }
    if (view.Stopped())
    {
        return CStepResult::Stopped();
    }
    if (!bTried)
    {
        view.SetStatus("Downloading: " + m_file.strPath);
    }
    return first;
}

CVerdict CStaleFile::TryMirror(const std::string& strHost, bool bFirst)
{
    CStopGuardView& view = m_run.view;
    if (bFirst)
    {
        if (std::optional<CVerdict> patched = TryPatch(strHost))
        {
            return std::move(*patched);
        }
    }
    // An archive that does not install may be one left by an earlier start, or one a cache on the way keeps from
    // an earlier release (caches do not heed the request's no-cache): it is fetched afresh once, with a query no
    // cache has an answer to, before the mirror counts as failed.
    CTry tried;
    for (;;)
    {
        view.SetStatus("Downloading: " + m_file.strPath);
        CDownload fetched = Fetch(strHost, ArchiveUrl(strHost, m_file.strPath), m_archive.Name(),
                                  SignedArchiveCap(m_file.strPath, m_file.pSigned), tried.strQuery);
        if (view.Stopped())
        {
            return CVerdict::Halt(CStepResult::Stopped());
        }
        if (m_bSwitched)
        {
            return {CVerdict::EKind::Switched, CStepResult::Stopped()};
        }
        CVerdict verdict;
        if (!fetched.bComplete)
        {
            verdict = JudgeFetch(fetched, tried);
        }
        else
        {
            view.SetStatus("Unpacking: " + m_file.strPath);
            const bool bInMemory = fetched.body.has_value();
            const CArchiveInstall installed =
                InstallArchive(m_archive.Name(), std::move(fetched.body),
                               {m_file.strPath, m_file.dwChecksum, m_file.pSigned, m_run.unpacking, m_run.batch.Files(),
                                &m_run.listings, m_pRoomMaker, &m_run.batch});
            if (installed.eEnd != CArchiveInstall::EEnd::Installed && view.Stopped())
            {
                // Aborted between chunks: the archive is whole and the next start unpacks it.
                return CVerdict::Halt(CStepResult::Stopped());
            }
            verdict = installed.eEnd == CArchiveInstall::EEnd::Installed ? Installed(installed, bInMemory)
                                                                         : JudgeInstall(installed, tried);
        }
        if (verdict.eKind != CVerdict::EKind::Again)
        {
            return verdict;
        }
        if (verdict.bMakeRoom)
        {
            CStepResult made = MakeRoom();
            if (!made.IsDone())
            {
                return CVerdict::Halt(std::move(made));
            }
        }
        if (verdict.wait.count() > 0 && !WaitUnlessStopped(view, verdict.wait))
        {
            return CVerdict::Halt(CStepResult::Stopped());
        }
        if (verdict.bFreshQuery)
        {
            tried.strQuery = FreshQuery();
        }
    }
}

std::optional<CVerdict> CStaleFile::TryPatch(const std::string& strHost)
{
    CStopGuardView& view = m_run.view;
    // A fetch ahead weighed the patch against the archive when it began, and took the one that pays.
    if (!m_run.ahead.HasPatch(m_nIndex) || (PeekAhead() && !PeekAhead()->patch))
    {
        return std::nullopt;
    }
    const std::optional<CPatchSource> patch = m_run.ahead.PatchFor(m_nIndex);
    if (!patch)
    {
        return std::nullopt;
    }
    view.SetStatus("Downloading: " + m_file.strPath);
    const CLocalArchive localPatch(LocalPatchName(m_archive.Name()));
    const CDownload fetched =
        Fetch(strHost, PatchUrl(strHost, m_file.strPath, patch->dwOldChecksum), localPatch.Name(), patch->nPatchSize);
    if (view.Stopped())
    {
        return std::nullopt; // what arrived of the patch stays for the next start
    }
    if (fetched.info.nLocalErrno == ELOOP)
    {
        const std::string& strLink = fetched.info.strLocalFile.empty() ? localPatch.Name() : fetched.info.strLocalFile;
        return CVerdict::Halt(
            CStepResult::Failed("Error installing: " + m_file.strPath, LocalErrorDetail(ELOOP, strLink)));
    }
    if (!m_bSwitched)
    {
        view.SetStatus("Patching: " + m_file.strPath);
        if (InstallFromPatch(*patch, fetched, localPatch.Name(), m_file.strPath, m_file.dwChecksum, m_file.pSigned,
                             m_run.batch.Files(), &m_run.listings, view.StopToken()))
        {
            // Installed by this program as surely as from an archive: a release that drops it removes it.
            m_run.index.NoteUnpacked(m_file.strPath, m_file.dwChecksum, m_file.pSigned, patch->nNewSize);
            if (!fetched.body)
            {
                m_run.batch.KeepArchive(m_file.strPath, localPatch);
            }
            return CVerdict::Installed();
        }
    }
    if (!view.Stopped())
    {
        localPatch.Discard();
    }
    return std::nullopt;
}

CVerdict CStaleFile::JudgeFetch(const CDownload& fetched, CTry& tried) const
{
    const CDownloadInfo& info = fetched.info;
    // What arrived stays: the next start continues it.
    if (IsDiskFullErrno(info.nLocalErrno) && !tried.bRoomMade)
    {
        tried.bRoomMade = true;
        CVerdict again = Again(); // the transfer goes on from what arrived
        again.bMakeRoom = true;
        return again;
    }
    if (info.nLocalErrno != 0)
    {
        // The install folder refused the archive (or its side file): no mirror can help.
        std::string strDetail =
            LocalErrorDetail(info.nLocalErrno, info.strLocalFile.empty() ? m_archive.Name() : info.strLocalFile);
        if (IsDiskFullErrno(info.nLocalErrno))
        {
            // The rest of the archive, and the file it unpacks to (the release's size, or about the archive's).
            const uint64_t nRest = info.nLength - std::min<uint64_t>(info.nLength, m_archive.HeldBytes());
            strDetail =
                DiskFullDetail(nRest + (m_file.pSigned != nullptr ? m_file.pSigned->nSize : info.nLength), nRest);
        }
        return CVerdict::Halt(CStepResult::Failed("Error installing: " + m_file.strPath, strDetail));
    }
    if (IsBusyAnswer(info) && tried.nBusy < kBusyRetries)
    {
        // A busy mirror is waited for, within a bound, then asked again.
        CVerdict again = Again();
        again.wait = BusyRetryDelay(info, tried.nBusy++);
        return again;
    }
    // A mirror too slow for the transfer's deadline counts as one that does not answer.
    return NextMirror(CStepResult::Failed("Error downloading: " + m_file.strPath,
                                          TransferFailureDetail(m_file.strPath, info,
                                                                SignedArchiveCap(m_file.strPath, m_file.pSigned))),
                      !(info.bAnswered && !info.bTooSlow));
}

CVerdict CStaleFile::JudgeInstall(const CArchiveInstall& installed, CTry& tried) const
{
    using EEnd = CArchiveInstall::EEnd;
    if (installed.nDiskFullNeed != 0 && !tried.bRoomMade)
    {
        // The archive stays: once there is room it is unpacked again (one held in memory is fetched again).
        tried.bRoomMade = true;
        CVerdict again = Again();
        again.bMakeRoom = true;
        return again;
    }
    // A complete archive that does not install never will; one the folder refused waits for the next start.
    if (installed.eEnd != EEnd::LocalFailure)
    {
        m_archive.Discard();
    }
    if ((installed.eEnd == EEnd::BadArchive || installed.eEnd == EEnd::Unverified) && !tried.bRetried)
    {
        tried.bRetried = true;
        CVerdict again = Again();
        again.bFreshQuery = true;
        return again;
    }
    if (installed.eEnd == EEnd::Unverified)
    {
        return NextMirror(CStepResult::Refused("Error verifying: " + m_file.strPath, installed.strArchiveDetail));
    }
    std::string strDetail;
    if (installed.nDiskFullNeed != 0)
    {
        strDetail = DiskFullDetail(installed.nDiskFullNeed, installed.nDiskFullNeed);
    }
    else if (installed.eEnd == EEnd::LocalFailure)
    {
        strDetail = installed.strLocalDetail;
    }
    else
    {
        strDetail = installed.strArchiveDetail;
    }
    CStepResult failed = CStepResult::Failed("Error installing: " + m_file.strPath, strDetail);
    // A damaged archive is the mirror's fault; a folder that refuses the file is no mirror's.
    return installed.eEnd == EEnd::BadArchive ? NextMirror(std::move(failed)) : CVerdict::Halt(std::move(failed));
}

CVerdict CStaleFile::Installed(const CArchiveInstall& installed, bool bInMemory)
{
    m_run.index.NoteUnpacked(m_file.strPath, m_file.dwChecksum, m_file.pSigned, installed.nFileSize);
    if (!bInMemory && !m_archive.KeptUntilInPlace())
    {
        if (!m_archive.Discard())
        {
            return CVerdict::Halt(CStepResult::Failed("Error installing: " + m_file.strPath));
        }
    }
    else if (!bInMemory)
    {
        m_run.batch.KeepArchive(m_file.strPath, m_archive);
    }
    return CVerdict::Installed();
}

CStepResult CStaleFile::MakeRoom()
{
    // Archives of files already unpacked go once their files are in place; then those fetched for later files,
    // the last listed first.
    CStepResult put = m_run.batch.PutInPlace(m_run.index);
    if (put.IsDone())
    {
        m_run.ahead.DropLater(m_nIndex);
    }
    return put;
}

std::string CStaleFile::DiskFullDetail(uint64_t nNeeded, uint64_t nStep) const
{
    const uint64_t nFree = m_run.room.Free();
    // When the disk seems to have room after all (a quota, a file size limit), what the failed step needed.
    return DiskFullDetailOf(nNeeded > nFree ? nNeeded - nFree : nStep);
}

std::optional<std::string> CStaleFile::FirstHost(const std::optional<std::string>& primary)
{
    const std::optional<std::string> aheadHost = m_run.ahead.FetchingFrom(m_nIndex);
    if (primary && aheadHost && aheadHost != primary)
    {
        m_run.ahead.CancelFetch(m_nIndex);
        SettleAhead();
        m_aheadResult.reset();
        m_archive.Discard();
    }
    if (!primary && PeekAhead())
    {
        return PeekAhead()->strHost;
    }
    return primary;
}

std::optional<std::string> CStaleFile::Restart()
{
    m_archive.Discard();
    m_bSwitched = false;
    // The token first: a change after it is read is not missed.
    m_selectionChange = m_run.view.SelectionChange();
    m_selected = m_run.view.GetSelectedMirror();
    std::optional<std::string> host = m_selected;
    if (host && !m_run.sources.IsUsable(*host))
    {
        host.reset();
    }
    m_run.ahead.SetHost(host);
    return host;
}

void CStaleFile::SettleAhead()
{
    if (!m_bAheadSettled)
    {
        m_bAheadSettled = true;
        m_aheadResult = m_run.ahead.WaitFetched(m_nIndex, m_run.target.pProgress, m_selectionChange);
        m_bSwitched = m_bSwitched || (m_aheadResult && m_aheadResult->bCancelled && m_selectionChange.stop_requested());
    }
}

const std::optional<CFetchAhead::Fetched>& CStaleFile::PeekAhead()
{
    SettleAhead();
    return m_aheadResult;
}

CDownload CStaleFile::Fetch(const std::string& strHost, const std::string& strUrl, const std::string& strLocal,
                            uint64_t nMaxLength, const std::string& strQuery)
{
    SettleAhead();
    if (std::optional<CFetchAhead::Fetched> fetched = std::exchange(m_aheadResult, std::nullopt))
    {
        return std::move(*fetched);
    }
    const CTransferTarget& target = m_run.target;
    if (target.stop.stop_requested() || m_bSwitched || !m_run.ahead.TakeConnection())
    {
        return {};
    }
    struct CGiveBack
    {
        CFetchAhead& ahead;
        ~CGiveBack() { ahead.GiveBackConnection(); }
    } giveBack{m_run.ahead};
    // The transfer ends on the run's stop request, and at once when the player chooses another mirror.
    std::stop_source transfer;
    const std::stop_callback withRun(target.stop, [&transfer] { transfer.request_stop(); });
    const std::stop_callback onSwitch(m_selectionChange, [&transfer] { transfer.request_stop(); });
    CRateCounter counted(m_run.ahead.LineRate(), target.pProgress);
    CTransferTarget own = target;
    own.pProgress = &counted;
    own.stop = transfer.get_token();
    own.strQuery = strQuery;
    CDownload download = FetchArchive(strUrl, strLocal, own, nMaxLength);
    m_bSwitched = m_bSwitched || (transfer.stop_requested() && !target.stop.stop_requested());
    m_run.ahead.OwnTransferEnded(strHost, download);
    return download;
}
