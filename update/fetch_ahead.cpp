#include "update/fetch_ahead.h"

#include "update/files/file_entry.h"
#include "update/files/program_files.h"
#include "update/files/safe_path.h"
#include "update/files/win_path.h"
#include "update/net/transfer_failure.h"
#include "update/patch_install.h"
#include "update/release_match.h"

#include <algorithm>
#include <set>

// Keeps a fetch's progress in its slot, for the run's thread to show when the file's turn comes.
class CFetchAhead::CSlotProgress : public CTransferProgress
{
public:
    CSlotProgress(CFetchAhead& owner, std::size_t nIndex) : m_owner(owner), m_nIndex(nIndex) {}
    void OnTransferStart(uint64_t nLength, uint64_t nHeld) override
    {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        Slot& slot = m_owner.m_slots[m_nIndex];
        slot.nLength = nLength;
        slot.nHeld = nHeld;
        slot.bStarted = true;
        m_owner.m_result.notify_all();
    }
    void OnTransferPos(uint64_t nHeld) override
    {
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        m_owner.m_slots[m_nIndex].nHeld = nHeld;
        m_owner.m_result.notify_all();
    }

private:
    CFetchAhead& m_owner;
    std::size_t m_nIndex;
};

CFetchAhead::CFetchAhead(std::vector<File> files, std::size_t nConnections, std::stop_token stop, CDiskRoom* pRoom)
    : m_files(std::move(files)), m_nConnections(nConnections == 0 ? 1 : nConnections), m_stop(std::move(stop)),
      m_onStop(m_stop, [this] { m_cancel.request_stop(); }), m_slots(m_files.size()), m_pRoom(pRoom)
{
}

CFetchAhead::~CFetchAhead()
{
    m_cancel.request_stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scanRoom.notify_all();
        m_fetchWork.notify_all();
        m_result.notify_all();
    }
    if (m_scanThread.joinable())
    {
        m_scanThread.join();
    }
    for (std::thread& thread : m_fetchThreads)
    {
        thread.join();
    }
}

void CFetchAhead::Start(const std::optional<std::string>& host)
{
    m_host = host;
    m_scanThread = std::thread([this] { Scan(); });
    for (std::size_t i = 0; i < m_nConnections; ++i)
    {
        m_fetchThreads.emplace_back([this] { Fetch(); });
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
    std::set<std::string> claimed;
    // The run puts files in place meanwhile: what a folder holds is read afresh now and then.
    CFolderListingCache listings;
    for (std::size_t i = 0; i < m_files.size(); ++i)
    {
        if (i % kListingsFor == 0)
        {
            listings.Clear();
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_scanRoom.wait(lock, m_cancel.get_token(),
                            [&] { return i < m_nTurn + kScanWindow && m_ahead.size() < FetchWindow(); });
        }
        if (Cancelled())
        {
            return;
        }
        const File& file = m_files[i];
        EScan scan = EScan::Unsafe;
        std::optional<CPatchSource> patch;
        if (IsSafeRelativePath(file.strPath))
        {
            // A missing file is never current, whatever its listed checksum (an empty file sums to 0, as does
            // nothing at all).
            CFileEntry local;
            const bool bFile =
                local.SetPath(file.strPath, 0, &listings) && (local.m_dwAttributes & kFileAttributeDirectory) == 0;
            const uint32_t dwLocal =
                bFile ? local.ComputeChecksum(0, false, m_cancel.get_token(), nullptr, &listings) : 0;
            if (Cancelled())
            {
                return;
            }
            // With a key, current means signed: the checksum alone cannot tell a file cut short where it ends in
            // zeros, or one with two blocks swapped.
            const bool bCurrent =
                bFile && dwLocal == file.dwChecksum &&
                (file.pSigned == nullptr || FileMatchesRelease(file.strPath, *file.pSigned, m_cancel.get_token()));
            if (Cancelled())
            {
                return;
            }
            scan = bCurrent ? EScan::Current : EScan::Stale;
            if (bFile && !bCurrent)
            {
                patch = PatchForLocal(file.patches, dwLocal, local.m_nSize, file.pSigned != nullptr);
            }
        }
        const bool bFirstClaim = scan != EScan::Unsafe && claimed.insert(file.strArchive).second;
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[i];
        slot.scan = scan;
        slot.patch = std::move(patch);
        if (scan == EScan::Stale && bFirstClaim && m_host && i >= m_nTurn)
        {
            slot.fetch = EFetch::Queued;
            m_queue.push_back(i);
            m_ahead.push_back(i);
            m_fetchWork.notify_one();
        }
        m_result.notify_all();
    }
}

void CFetchAhead::Fetch()
{
    for (;;)
    {
        std::size_t nIndex = 0;
        std::string strHost;
        std::optional<CPatchSource> patch; // the scan's, set before it queued the file
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_fetchWork.wait(lock, m_cancel.get_token(), [&] { return !m_queue.empty() && m_nRunning < m_nAllowed; });
            if (Cancelled())
            {
                return;
            }
            nIndex = m_queue.front();
            m_queue.pop_front();
            Slot& slot = m_slots[nIndex];
            if (!m_host || nIndex < m_nTurn)
            {
                // No host to fetch from any more, or the run has passed the file: its turn fetches it.
                slot.fetch = EFetch::None;
                m_result.notify_all();
                continue;
            }
            slot.fetch = EFetch::Running;
            slot.strHost = *m_host;
            strHost = *m_host;
            patch = slot.patch;
            ++m_nRunning;
        }
        const File& file = m_files[nIndex];
        CSlotProgress progress(*this, nIndex);
        // This fetch alone can be ended too (DropLater); the object's end or the run's stop ends it with the rest.
        std::stop_source stopThis;
        const std::stop_callback stopWithAll(m_cancel.get_token(), [&stopThis] { stopThis.request_stop(); });
        CTransferTarget target{&progress, stopThis.get_token()};
        if (m_pRoom != nullptr)
        {
            target.admitLocalFile = [this, nIndex](uint64_t nBytes) { return m_pRoom->AdmitAhead(nIndex, nBytes); };
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slots[nIndex].pStopThis = &stopThis;
        }
        Fetched fetched;
        fetched.patch = std::move(patch);
        static_cast<CFetchedArchive&>(fetched) =
            fetched.patch ? FetchArchive(PatchUrl(strHost, file.strPath, fetched.patch->dwOldChecksum),
                                         LocalPatchName(file.strArchive), target)
                          : FetchArchive(ArchiveUrl(strHost, file.strPath), file.strArchive, target);
        fetched.strHost = strHost;
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_nRunning;
        Slot& slot = m_slots[nIndex];
        slot.pStopThis = nullptr;
        if (fetched.nResult != 0 && fetched.info.bTooSlow && m_host == strHost)
        {
            // A mirror too slow for its deadline is asked for nothing more ahead; the run's turn decides.
            m_host.reset();
        }
        if (fetched.nResult != 0 && fetched.info.bNotAdmitted)
        {
            // No room for it beside what the run needs first: its turn fetches it.
            slot.fetch = EFetch::None;
        }
        else if (fetched.nResult != 0 && !Cancelled() && (IsBusyAnswer(fetched.info) || fetched.info.bConnectionLost))
        {
            // A busy mirror (503, 429, a refused or dropped connection) is no verdict on the file: it is fetched
            // again at its turn, which waits for the mirror, and fewer connections go to it from now on.
            m_nAllowed = std::max<std::size_t>(1, std::min(m_nAllowed, m_nRunning + 1) - 1);
            slot.fetch = EFetch::None;
        }
        else
        {
            slot.fetched = std::move(fetched);
            slot.fetch = EFetch::Ended;
        }
        m_fetchWork.notify_all();
        m_result.notify_all();
    }
}

std::optional<CFetchAhead::EScan> CFetchAhead::WaitScanned(std::size_t nIndex)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_result.wait(lock, m_stop, [&] { return m_slots[nIndex].scan.has_value(); }))
    {
        return std::nullopt;
    }
    return m_slots[nIndex].scan;
}

std::optional<CPatchSource> CFetchAhead::PatchFor(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[nIndex].patch;
}

std::optional<std::string> CFetchAhead::FetchingFrom(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Slot& slot = m_slots[nIndex];
    if (slot.fetch == EFetch::Running || slot.fetch == EFetch::Ended)
    {
        return slot.strHost;
    }
    return std::nullopt;
}

std::optional<CFetchAhead::Fetched> CFetchAhead::WaitFetched(std::size_t nIndex, CTransferProgress* pProgress)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool bShownStart = false;
    uint64_t nShownHeld = 0;
    for (;;)
    {
        const Slot& slot = m_slots[nIndex];
        if (slot.fetch == EFetch::None || m_stop.stop_requested())
        {
            return std::nullopt;
        }
        const bool bEnded = slot.fetch == EFetch::Ended;
        if (pProgress != nullptr && slot.bStarted && (!bShownStart || slot.nHeld != nShownHeld))
        {
            const uint64_t nLength = slot.nLength;
            const uint64_t nHeld = slot.nHeld;
            const bool bStart = !bShownStart;
            bShownStart = true;
            nShownHeld = nHeld;
            // The view is called without the lock: a window may take its time to repaint.
            lock.unlock();
            if (bStart)
            {
                pProgress->OnTransferStart(nLength, nHeld);
            }
            else
            {
                pProgress->OnTransferPos(nHeld);
            }
            lock.lock();
        }
        if (bEnded)
        {
            Slot& ended = m_slots[nIndex];
            ended.fetch = EFetch::None; // handed over
            if (m_pRoom != nullptr)
            {
                m_pRoom->Settle(nIndex);
            }
            return std::move(ended.fetched);
        }
        // Woken by progress, the end of the fetch or a stop request.
        m_result.wait(lock, m_stop,
                      [&]
                      {
                          const Slot& now = m_slots[nIndex];
                          return now.fetch == EFetch::Ended || now.fetch == EFetch::None ||
                                 (now.bStarted && (!bShownStart || now.nHeld != nShownHeld));
                      });
    }
}

void CFetchAhead::Advance(std::size_t nIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nTurn = nIndex;
    while (!m_ahead.empty() && m_ahead.front() < m_nTurn)
    {
        m_ahead.pop_front();
    }
    m_scanRoom.notify_one();
}

void CFetchAhead::DropLater(std::size_t nTurn)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_host.reset();
        for (const std::size_t nIndex : m_queue)
        {
            m_slots[nIndex].fetch = EFetch::None;
        }
        m_queue.clear();
        const auto laterRunning = [&]
        {
            for (std::size_t i = nTurn + 1; i < m_slots.size(); ++i)
            {
                if (m_slots[i].fetch == EFetch::Running)
                {
                    return true;
                }
            }
            return false;
        };
        for (std::size_t i = nTurn + 1; i < m_slots.size(); ++i)
        {
            if (m_slots[i].fetch == EFetch::Running && m_slots[i].pStopThis != nullptr)
            {
                m_slots[i].pStopThis->request_stop();
            }
        }
        m_result.wait(lock, [&] { return !laterRunning(); }); // each ends within a second of its stop
        for (std::size_t i = nTurn + 1; i < m_slots.size(); ++i)
        {
            if (m_slots[i].fetch == EFetch::Ended)
            {
                m_slots[i].fetch = EFetch::None;
                m_slots[i].fetched = Fetched{};
            }
            if (m_pRoom != nullptr)
            {
                m_pRoom->Settle(i);
            }
        }
        m_result.notify_all();
    }
    for (std::size_t i = m_files.size(); i-- > nTurn + 1;)
    {
        DiscardDownload(m_files[i].strArchive);
        DiscardDownload(LocalPatchName(m_files[i].strArchive));
    }
}
