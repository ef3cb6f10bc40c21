#include "update/fetch_ahead.h"

#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/net/transfer_failure.h"
#include "update/patch_install.h"

#include <algorithm>
#include <unordered_set>

// Hands a transfer's progress to the engine, which keeps it for the run's thread to show at the file's turn.
class CFetchAhead::CReporterProgress : public CTransferProgress
{
public:
    explicit CReporterProgress(CWorkReporter& reporter) : m_reporter(reporter) {}
    void OnTransferStart(uint64_t nLength, uint64_t nHeld) override
    {
        m_nLength = nLength;
        m_reporter.Report(nLength, nHeld);
    }
    void OnTransferPos(uint64_t nHeld) override { m_reporter.Report(m_nLength, nHeld); }

private:
    CWorkReporter& m_reporter;
    uint64_t m_nLength = 0;
};

CFetchAhead::CFetchAhead(std::vector<File> files, std::size_t nConnections, std::stop_token stop, CDiskRoom* pRoom)
    : m_files(std::move(files)), m_nConnections(nConnections == 0 ? 1 : nConnections), m_stop(std::move(stop)),
      m_slots(m_files.size()), m_pRoom(pRoom)
{
    m_onStop.emplace(m_stop,
                     [this]
                     {
                         m_cancel.request_stop();
                         const std::lock_guard<std::mutex> lock(m_mutex);
                         WakeAll();
                     });
}

CFetchAhead::~CFetchAhead()
{
    m_onStop.reset();
    m_cancel.request_stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        WakeAll();
    }
    if (m_scanThread.joinable())
    {
        m_scanThread.join(); // it offers work to the engine: it ends first
    }
    m_work.reset(); // cancels the transfers in flight and joins the helpers
}

void CFetchAhead::Start(const std::optional<std::string>& host)
{
    m_host = host;
    m_work.emplace(
        m_files.size(), m_nConnections, FetchWindow(),
        [this](std::size_t nIndex, CWorkReporter& reporter, std::stop_token stop)
        { return Fetch(nIndex, reporter, std::move(stop)); },
        m_stop);
    m_scanThread = std::thread([this] { Scan(); });
}

void CFetchAhead::WakeAll()
{
    m_scanRoom.notify_all();
    m_scanned.notify_all();
    m_fetches.notify_all();
}

void CFetchAhead::WakeFetchWaiters()
{
    if (m_nFetchWaiters != 0)
    {
        m_fetches.notify_all();
    }
}

void CFetchAhead::SetHost(const std::optional<std::string>& host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_host = host;
}

void CFetchAhead::Scan()
{
    // Archive names claimed by an earlier file: the first file to claim one may fetch into it ahead.
    std::unordered_set<std::string> claimed;
    CFolderListingCache ownListings;
    const std::stop_token cancel = m_cancel.get_token();
    CFileScan scanner(m_pIndex, m_pListings != nullptr ? *m_pListings : ownListings, cancel);
    // Results are announced to the run a batch of current files at a time: through a current install, one lock
    // and one wake-up of the run per file cost more than the file. A file to fetch or refuse is announced at once,
    // and whatever is pending before the scan waits or reads a file through, so no turn waits long on a result the
    // scan holds back, and none waits on the scan while the scan waits on the run.
    struct CPending
    {
        std::size_t nIndex;
        EScan scan;
        bool bFirstClaim;
        std::optional<CPatchSource> patch;
    };
    std::vector<CPending> pending;
    pending.reserve(kAnnounceEvery);
    std::size_t nScanUntil = 0; // the scan may go on below this file without looking at the run's turn
    std::vector<std::size_t> offers;
    const auto announce = [&]
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const CPending& result : pending)
            {
                Slot& slot = m_slots[result.nIndex];
                slot.scan = result.scan;
                slot.patch = result.patch;
                slot.bOffered = result.scan == EScan::Stale && result.bFirstClaim && m_host && result.nIndex >= m_nTurn;
                if (slot.bOffered)
                {
                    offers.push_back(result.nIndex);
                }
            }
            nScanUntil = m_nTurn + kScanWindow;
            if (m_nScanWaited != kNone && m_slots[m_nScanWaited].scan)
            {
                m_scanned.notify_one();
            }
        }
        pending.clear();
    };
    // The engine's window only fills by an offer: after one, the scan waits for room before its next file.
    bool bOffered = true;
    for (std::size_t i = 0; i < m_files.size(); ++i)
    {
        if (i >= nScanUntil)
        {
            announce();
            std::unique_lock<std::mutex> lock(m_mutex);
            m_bScanWaits = true;
            m_scanRoom.wait(lock, [&] { return Cancelled() || i < m_nTurn + kScanWindow; });
            m_bScanWaits = false;
            nScanUntil = m_nTurn + kScanWindow;
        }
        if (bOffered)
        {
            announce();
            if (Cancelled() || !m_work->WaitForRoom(cancel))
            {
                return;
            }
            bOffered = false;
        }
        if (Cancelled())
        {
            return;
        }
        const File& file = m_files[i];
        // Reading a file through takes its time: the run may take the results before it.
        CScanned scanned = scanner.Scan(file, announce);
        if (Cancelled())
        {
            return;
        }
        const EScan scan = scanned.eScan;
        std::optional<CPatchSource> patch = std::move(scanned.patch);
        const bool bFirstClaim = scan != EScan::Unsafe && claimed.insert(file.strArchive).second;
        pending.push_back({i, scan, bFirstClaim, std::move(patch)});
        // A file to fetch is announced at once, so that its fetch begins.
        if (scan != EScan::Current || pending.size() >= kAnnounceEvery || i + 1 == m_files.size())
        {
            announce();
        }
        for (const std::size_t nIndex : offers)
        {
            m_work->Offer(nIndex);
            bOffered = true;
        }
        offers.clear();
    }
}

std::optional<CFetchAhead::Fetched> CFetchAhead::Fetch(std::size_t nIndex, CWorkReporter& reporter,
                                                       std::stop_token stop)
{
    std::string strHost;
    std::optional<CPatchSource> patch; // the scan's, set before it offered the file
    bool bWeighed = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto free = [&] { return m_nRunning < m_nAllowed && !m_bRunWaits; };
        if (!free())
        {
            // Rare: the run's own transfer holds a connection, or the mirror said it is busy.
            lock.unlock();
            const std::stop_callback onStop(stop,
                                            [this]
                                            {
                                                const std::lock_guard<std::mutex> wake(m_mutex);
                                                m_fetches.notify_all();
                                            });
            lock.lock();
            ++m_nFetchWaiters;
            m_fetches.wait(lock, [&] { return stop.stop_requested() || free(); });
            --m_nFetchWaiters;
        }
        if (stop.stop_requested())
        {
            return std::nullopt;
        }
        Slot& slot = m_slots[nIndex];
        if (!m_host || slot.bDropped)
        {
            // No host to fetch from any more, or no room for it: its turn fetches it.
            return std::nullopt;
        }
        strHost = *m_host;
        bWeighed = slot.bWeighed;
        patch = bWeighed && !slot.bPays ? std::nullopt : slot.patch;
        slot.host = strHost;
        slot.bInFlight = true;
        ++m_nRunning;
    }
    const File& file = m_files[nIndex];
    CReporterProgress reported(reporter);
    CRateCounter progress(m_rate, &reported);
    CTransferTarget target{&progress, stop};
    if (m_pRoom != nullptr)
    {
        target.admitLocalFile = [this, nIndex](uint64_t nBytes) { return m_pRoom->AdmitAhead(nIndex, nBytes); };
        target.nKeepFree = m_pRoom->Reserve();
    }
    if (patch && !bWeighed)
    {
        const bool bSigned = file.pSigned != nullptr;
        const std::optional<double> rate = m_rate.BytesPerSecond();
        EPatchPays pays = PatchPays(*patch, bSigned, rate);
        if (pays == EPatchPays::Unsure)
        {
            // Only the archive's size decides: its head tells it, and its body is not read.
            const CDownload head = DownloadBody(ArchiveUrl(strHost, file.strPath), {nullptr, stop}, 1);
            const bool bSized = head.info.nLength != 0 && (head.info.bTooLarge || head.bComplete);
            pays = bSized ? PatchPays(*patch, bSigned, rate, head.info.nLength) : EPatchPays::Yes;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[nIndex];
        slot.bWeighed = true;
        slot.bPays = pays != EPatchPays::No;
        if (!slot.bPays)
        {
            patch.reset();
        }
    }
    Fetched fetched;
    // A patch is no longer than the index says; an archive of a signed file no longer than its size allows.
    // The first fetch of the file in the run: the run's view of the top folder tells whether a local file of an
    // earlier start is there.
    static_cast<CDownload&>(fetched) =
        patch ? FetchArchive(PatchUrl(strHost, file.strPath, patch->dwOldChecksum), LocalPatchName(file.strArchive),
                             target, patch->nPatchSize, m_pListings)
              : FetchArchive(ArchiveUrl(strHost, file.strPath), file.strArchive, target,
                             SignedArchiveCap(file.strPath, file.pSigned), m_pListings);
    fetched.patch = std::move(patch);
    fetched.strHost = strHost;
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nRunning;
    Slot& slot = m_slots[nIndex];
    slot.bInFlight = false;
    WakeFetchWaiters();
    ForgetIfTooSlow(strHost, fetched);
    if (!fetched.bComplete && fetched.info.bNotAdmitted)
    {
        // No room for it beside what the run needs first: its turn fetches it.
        slot.host.reset();
        return std::nullopt;
    }
    if (!fetched.bComplete && !stop.stop_requested() && (IsBusyAnswer(fetched.info) || fetched.info.bConnectionLost))
    {
        // A busy mirror (503, 429, a refused or dropped connection) is no verdict on the file: it is fetched
        // again at its turn, which waits for the mirror, and fewer connections go to it from now on.
        m_nAllowed = std::max<std::size_t>(1, std::min(m_nAllowed, m_nRunning + 1) - 1);
        slot.host.reset();
        return std::nullopt;
    }
    return fetched;
}

std::optional<CFetchAhead::EScan> CFetchAhead::WaitScanned(std::size_t nIndex)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_slots[nIndex].scan)
    {
        m_nScanWaited = nIndex;
        m_scanned.wait(lock, [&] { return m_stop.stop_requested() || m_slots[nIndex].scan.has_value(); });
        m_nScanWaited = kNone;
    }
    if (m_stop.stop_requested())
    {
        return std::nullopt;
    }
    return m_slots[nIndex].scan;
}

std::optional<CPatchSource> CFetchAhead::PatchFor(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[nIndex];
    if (slot.patch && !slot.bWeighed)
    {
        slot.bWeighed = true;
        // At its turn the file is not kept waiting for the archive's size: unsure, the bytes decide.
        slot.bPays =
            PatchPays(*slot.patch, m_files[nIndex].pSigned != nullptr, m_rate.BytesPerSecond()) != EPatchPays::No;
    }
    return slot.bPays ? slot.patch : std::nullopt;
}

bool CFetchAhead::HasPatch(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[nIndex].patch.has_value();
}

std::optional<std::string> CFetchAhead::FetchingFrom(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Slot& slot = m_slots[nIndex];
    return slot.bDropped ? std::nullopt : slot.host;
}

void CFetchAhead::CancelFetch(std::size_t nIndex)
{
    if (m_work)
    {
        m_work->Cancel(nIndex);
    }
}

std::optional<CFetchAhead::Fetched> CFetchAhead::WaitFetched(std::size_t nIndex, CTransferProgress* pProgress,
                                                             const std::stop_token& switched)
{
    if (!m_work)
    {
        return std::nullopt;
    }
    bool bShownStart = false;
    CWorkAhead<Fetched>::CWatch watch;
    watch.onProgress = [&](const CWorkProgress& progress)
    {
        if (pProgress != nullptr)
        {
            if (!bShownStart)
            {
                pProgress->OnTransferStart(progress.nTotal, progress.nDone);
            }
            else
            {
                pProgress->OnTransferPos(progress.nDone);
            }
        }
        bShownStart = true;
    };
    // Only a file the helpers were offered listens to the selection (a callback costs a kernel object on
    // Windows): the others have no fetch to cancel.
    struct CCancel
    {
        CFetchAhead* pAhead;
        std::size_t nIndex;
        void operator()() const { pAhead->CancelFetch(nIndex); }
    };
    std::optional<std::stop_callback<CCancel>> onSwitch;
    bool bOffered = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bOffered = m_slots[nIndex].bOffered;
    }
    if (bOffered && switched.stop_possible())
    {
        onSwitch.emplace(switched, CCancel{this, nIndex});
    }
    CWorkAhead<Fetched>::CClaim claim = m_work->Claim(nIndex, watch);
    onSwitch.reset();
    bool bDropped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[nIndex];
        bDropped = slot.bDropped;
        slot.host.reset(); // handed over
    }
    if (m_pRoom != nullptr)
    {
        m_pRoom->Settle(nIndex);
    }
    if (bDropped || !claim.result || (claim.eSource != EWorkSource::Helper && claim.eSource != EWorkSource::Cancelled))
    {
        return std::nullopt;
    }
    claim.result->bCancelled = claim.eSource == EWorkSource::Cancelled;
    return std::move(claim.result);
}

bool CFetchAhead::TakeConnection()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_nRunning >= m_nAllowed)
    {
        m_bRunWaits = true;
        ++m_nFetchWaiters;
        m_fetches.wait(lock, [&] { return m_stop.stop_requested() || m_nRunning < m_nAllowed; });
        --m_nFetchWaiters;
        m_bRunWaits = false;
        // Helpers held back while the run waited may go on.
        WakeFetchWaiters();
    }
    if (m_stop.stop_requested())
    {
        return false;
    }
    ++m_nRunning;
    return true;
}

void CFetchAhead::OwnTransferEnded(const std::string& strHost, const CDownload& download)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ForgetIfTooSlow(strHost, download);
}

void CFetchAhead::ForgetIfTooSlow(const std::string& strHost, const CDownload& download)
{
    if (!download.bComplete && download.info.bTooSlow && m_host == strHost)
    {
        // A mirror too slow for its deadline is asked for nothing more ahead; the run's turn decides. The helpers
        // waiting for a connection see it before the connection that missed the deadline frees.
        m_host.reset();
    }
}

void CFetchAhead::GiveBackConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nRunning;
    WakeFetchWaiters();
}

void CFetchAhead::Advance(std::size_t nIndex)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nTurn = nIndex;
        if (m_bScanWaits)
        {
            m_scanRoom.notify_one();
        }
    }
    if (m_work)
    {
        m_work->Pass(nIndex);
    }
}

void CFetchAhead::DropLater(std::size_t nTurn)
{
    std::vector<std::size_t> offered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_host.reset();
        for (std::size_t i = nTurn + 1; i < m_slots.size(); ++i)
        {
            if (m_slots[i].bOffered)
            {
                m_slots[i].bDropped = true;
                offered.push_back(i);
            }
        }
    }
    for (const std::size_t nIndex : offered)
    {
        CancelFetch(nIndex);
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Each ends within a second of its cancel.
        ++m_nFetchWaiters;
        m_fetches.wait(lock,
                       [&]
                       {
                           return std::none_of(offered.begin(), offered.end(),
                                               [&](std::size_t nIndex) { return m_slots[nIndex].bInFlight; });
                       });
        --m_nFetchWaiters;
    }
    if (m_pRoom != nullptr)
    {
        for (std::size_t i = nTurn + 1; i < m_files.size(); ++i)
        {
            m_pRoom->Settle(i);
        }
    }
    for (std::size_t i = m_files.size(); i-- > nTurn + 1;)
    {
        DiscardDownload(m_files[i].strArchive);
        DiscardDownload(LocalPatchName(m_files[i].strArchive));
    }
}
