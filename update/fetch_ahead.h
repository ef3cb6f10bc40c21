#pragma once

#include "update/archive_fetch.h"
#include "update/disk_room.h"
#include "update/file_scan.h"
#include "update/lists/patch_index.h"
#include "update/net/http_transfer.h"
#include "update/patch_choice.h"
#include "update/run/work_ahead.h"
#include "update/run_index.h"
#include "update/sign/release_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Works ahead of an update run that takes the listed files in order: a thread scans the files ahead of the run's
// turn (CFileScan), and up to N helpers of a work-ahead engine (CWorkAhead) fetch the archives of the files that
// differ, each on a connection it keeps, so that a file's turn finds its archive complete or arriving. Only the run's
// own thread reports to the view: this object reports nothing and decides nothing, it only holds results until their
// turn.
//
// A file is fetched ahead only when no earlier listed file shares its local archive name (letter case aside,
// two entries can name one file); the run fetches such a file itself at its turn. Work stays bounded: at most
// a few archives per connection are fetched beyond the run's turn.
class CFetchAhead
{
public:
    using File = CListedFile;
    using EScan = ::EScan;

    // What fetching a file ahead did.
    struct Fetched : CDownload
    {
        std::string strHost;     // the mirror it came from
        bool bCancelled = false; // a cancel ended it (CancelFetch, or the wait's switch check): what arrived stays
        std::optional<CPatchSource> patch; // set when this is the patch from the local version, not the archive
    };

    // nConnections threads fetch; a stop request on stop (the run's) ends every wait and every transfer. pRoom,
    // when given, decides whether a transfer ahead may write into a local archive (one that may not is left to
    // its turn).
    CFetchAhead(std::vector<File> files, std::size_t nConnections, std::stop_token stop, CDiskRoom* pRoom = nullptr);
    ~CFetchAhead(); // ends the transfers in flight (what arrived stays, resumable) and joins the threads
    CFetchAhead(const CFetchAhead&) = delete;
    CFetchAhead& operator=(const CFetchAhead&) = delete;

    // The run's install index, which spares reading the files it vouches for and records the others; before
    // Start. Without one every file is read.
    void SetIndex(CRunIndex* pIndex) { m_pIndex = pIndex; }
    // The run's view of its folders, which the scan looks the files up through; before Start. Without one the
    // scan keeps its own.
    void SetFolders(CFolderListingCache* pListings) { m_pListings = pListings; }

    // Begins checksumming and fetching from strHost's archives.
    void Start(const std::optional<std::string>& host);
    // Fetches that start from now on use this host; none: no more fetching ahead (the run fetches at its turn).
    void SetHost(const std::optional<std::string>& host);

    // Waits until file nIndex is checksummed; nothing after a stop request.
    std::optional<EScan> WaitScanned(std::size_t nIndex);
    // Whether a patch starts from file nIndex's local version, once it is checksummed (WaitScanned).
    bool HasPatch(std::size_t nIndex);
    // That patch when it pays (PatchPays at the line's rate measured when the file's fetch began: by its fetch ahead,
    // which asks the call to wait with WaitFetched first, or else now); nothing otherwise.
    std::optional<CPatchSource> PatchFor(std::size_t nIndex);

    // The rate of the line, which every transfer of the run counts its bytes into.
    CLineRate& LineRate() { return m_rate; }

    // The mirror file nIndex is being or was fetched ahead from; nothing while it waits for a connection
    // (it is then fetched from the host SetHost gave last, or by its turn) or when it is not fetched ahead.
    std::optional<std::string> FetchingFrom(std::size_t nIndex);

    // Asks the fetch ahead of file nIndex to end, if it is in flight: it ends within a second, as a cancelled one.
    void CancelFetch(std::size_t nIndex);

    // Settles the fetch ahead of file nIndex: waits while it is in flight, showing its progress on pProgress from
    // the calling thread meanwhile, and hands over its result (once). Nothing when no fetch ahead began it (the
    // caller fetches it) or after a stop request. A stop request on switched (the player chose another mirror)
    // while the fetch is in flight cancels it, at once.
    std::optional<Fetched> WaitFetched(std::size_t nIndex, CTransferProgress* pProgress,
                                       const std::stop_token& switched = {});

    // A transfer of the run's own holds one of the connections, so that the run and the helpers together keep to
    // the count: TakeConnection waits while every connection is in use (the run goes before the helpers when one
    // frees); false after a stop request. GiveBackConnection after the transfer.
    bool TakeConnection();
    void GiveBackConnection();
    // What the run's own transfer from strHost did, told before its connection goes back: a mirror too slow for
    // its deadline is asked for nothing more ahead, as when a helper's transfer misses it.
    void OwnTransferEnded(const std::string& strHost, const CDownload& download);

    // The run has finished with every file before nIndex: the work ahead may move on.
    void Advance(std::size_t nIndex);

    // Space runs out for file nTurn: fetching ahead stops (until SetHost gives a host again), the transfers for
    // later files end, and the local archives of every later file are removed, the last listed first.
    void DropLater(std::size_t nTurn);

private:
    // What the run's side knows of a file beside the engine's slot.
    struct Slot
    {
        std::optional<EScan> scan;
        std::optional<CPatchSource> patch; // of the local version, found by the scan
        bool bWeighed = false;             // whether the patch pays was decided, for good
        bool bPays = true;
        bool bOffered = false;           // offered to the helpers
        bool bInFlight = false;          // a helper's transfer is running
        bool bDropped = false;           // DropLater ended it: what it fetched is not the turn's
        std::optional<std::string> host; // the host of a fetch in flight or ended, until it is settled
    };
    class CReporterProgress;

    void Scan();
    // A helper's work on file nIndex: nothing declines it (its turn fetches it).
    std::optional<Fetched> Fetch(std::size_t nIndex, CWorkReporter& reporter, std::stop_token stop);
    // Under m_mutex: after a transfer from strHost that missed its deadline, nothing more is fetched ahead from it.
    void ForgetIfTooSlow(const std::string& strHost, const CDownload& download);
    bool Cancelled() const { return m_cancel.stop_requested(); }
    // The most files fetched ahead of the run's turn, and the most files checksummed ahead of it.
    std::size_t FetchWindow() const { return m_nConnections * 4; }
    static constexpr std::size_t kScanWindow = 4096;
    // The most scan results held back from the run at once.
    static constexpr std::size_t kAnnounceEvery = 64;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Under m_mutex: ends every wait of this object (the run's stop request, or its end).
    void WakeAll();
    // Under m_mutex: tells those waiting for a connection or a transfer's end, if anybody waits.
    void WakeFetchWaiters();

    const std::vector<File> m_files;
    const std::size_t m_nConnections;
    const std::stop_token m_stop;
    std::stop_source m_cancel; // ends the scan: the run's stop request or this object's end

    std::mutex m_mutex;
    std::condition_variable m_scanRoom; // the scan may go on: the run moved on, or the object ends
    std::condition_variable m_scanned;  // a scan ended that the run waits for
    std::condition_variable m_fetches;  // a transfer ahead ended: a connection is free, DropLater may go on
    // Runs WakeAll on the run's stop request: declared after what it touches, so it goes before them.
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
    bool m_bScanWaits = false;         // the scan waits for the run to move on
    std::size_t m_nScanWaited = kNone; // the file whose scan the run waits for
    std::size_t m_nFetchWaiters = 0;   // threads waiting in m_fetches
    std::vector<Slot> m_slots;
    std::optional<std::string> m_host;
    CDiskRoom* const m_pRoom;
    CLineRate m_rate;
    CRunIndex* m_pIndex = nullptr;
    CFolderListingCache* m_pListings = nullptr;
    std::size_t m_nRunning = 0;              // fetches in flight
    std::size_t m_nAllowed = m_nConnections; // fetches allowed at once: fewer once the mirror said it is busy
    std::size_t m_nTurn = 0;                 // the first file the run has not finished with
    bool m_bRunWaits = false;                // the run waits for a connection: helpers let it go first

    std::optional<CWorkAhead<Fetched>> m_work; // the helpers that fetch: ended before the scan's thread
    std::thread m_scanThread;
};
