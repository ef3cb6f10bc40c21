#pragma once

#include "update/disk_room.h"
#include "update/fetch_ahead.h"
#include "update/install_batch.h"
#include "update/local_archive.h"
#include "update/mirror_sources.h"
#include "update/net/http_transfer.h"
#include "update/run/step_result.h"
#include "update/run/stop_guard_view.h"
#include "update/run_index.h"
#include "update/sign/release_file.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

class CArchiveCallback;
class CFolderListingCache;
class CRoomMaker;
struct CArchiveInstall;

// What the turns of one update run share with a stale file's story. All of it belongs to the run's thread but the
// work ahead, which its helpers share.
struct CRunShared
{
    CStopGuardView& view;
    const CTransferTarget& target; // the run's progress on the file bar, its stop request and disk reserve
    CFetchAhead& ahead;
    CMirrorSources& sources;
    CInstallBatch& batch;
    CRunIndex& index;
    CDiskRoom& room;
    CFolderListingCache& listings;
    CArchiveCallback& unpacking; // the file bar and the stop of an archive being unpacked
    const CRelease* pRelease;    // with a key, the verified release of the run
};

// What one try at a file from one mirror came to: every failure is sorted here, once, into asking this mirror
// again, going to the next mirror or ending the run, as aria2 sorts its errors (retry, abandon the mirror, halt).
struct CVerdict
{
    enum class EKind
    {
        Installed,  // the file waits in the batch for its place
        Again,      // ask this mirror again, after what the fields below say
        NextMirror, // this mirror cannot serve the file; result is the line its try leaves
        Switched,   // the player chose another mirror meanwhile: the file comes from that one
        Halt,       // the run ends with result (the install folder refused the file, a stop)
    };
    EKind eKind = EKind::Halt;
    CStepResult result = CStepResult::Stopped();
    std::chrono::milliseconds wait{0}; // Again: the mirror said it is busy; this long first
    bool bMakeRoom = false;            // Again: the disk is full; room is made first
    bool bFreshQuery = false;          // Again: with a query no cache has an answer to
    bool bUnreachable = false;         // NextMirror: the mirror did not answer, and is asked nothing more

    static CVerdict Installed() { return {EKind::Installed, CStepResult::Done()}; }
    static CVerdict Halt(CStepResult result) { return {EKind::Halt, std::move(result)}; }
};

// The detail of an error line for a full disk: how much is missing (rounded up, so freeing that much is enough).
std::string DiskFullDetailOf(uint64_t nMissing);

// One stale or missing file of an update run, the whole of its story: from the mirror selected at its turn and,
// when that cannot serve it, from the other mirrors of the list that serve the same file, in list order (the error
// line the run ends with is the selected mirror's); from each, the patch from the local version first when the
// mirror has one, then the archive, fetched again within bounds as the verdicts say; what was fetched ahead for
// the file is taken first. A mirror the player selects meanwhile reaches the file's transfer as a stop request
// (the view's SelectionChange): the transfer from the old mirror ends at once and the file comes from the new
// one. The file ends in the run's batch, waiting for its place. Run's thread.
class CStaleFile
{
public:
    // selected: the player's selection at the file's turn; selectionChange: requested at its next change, taken
    // before selected was read; pRoomMaker: asked about what stands in the file's way as it is unpacked (null:
    // nothing may go).
    CStaleFile(CRunShared& run, std::size_t nIndex, const CFetchAhead::File& file, std::optional<std::string> selected,
               std::stop_token selectionChange, CRoomMaker* pRoomMaker = nullptr);
    CStaleFile(const CStaleFile&) = delete;
    CStaleFile& operator=(const CStaleFile&) = delete;

    CStepResult Update();

private:
    // What one mirror's try at the file has been through.
    struct CTry
    {
        bool bRetried = false;  // the archive was fetched afresh once after it did not install
        std::string strQuery;   // the query of that request
        unsigned nBusy = 0;     // how often the mirror answered that it is busy
        bool bRoomMade = false; // room was made once for the file
    };

    // One mirror's try: the patch first (bFirst), then the archive, as often as the verdicts ask.
    CVerdict TryMirror(const std::string& strHost, bool bFirst);
    // The patch from the local version, when the mirror's patch index has one: Installed, or Halt when a link
    // stands in the patch's place. Nothing otherwise, with nothing shown: the archive is taken then.
    std::optional<CVerdict> TryPatch(const std::string& strHost);
    // The verdicts on a fetch that did not complete, and on an archive that arrived.
    CVerdict JudgeFetch(const CDownload& fetched, CTry& tried) const;
    CVerdict JudgeInstall(const CArchiveInstall& installed, CTry& tried) const;
    // The file went into the batch from an archive (in memory, or the local one).
    CVerdict Installed(const CArchiveInstall& installed, bool bInMemory);
    // Space ran out for the file: the batch goes in place (its archives go), and the archives fetched for later
    // files are dropped, the last listed first.
    CStepResult MakeRoom();
    // The detail of a full disk: what is missing of nNeeded, or nStep when the disk seems to have room.
    std::string DiskFullDetail(uint64_t nNeeded, uint64_t nStep) const;

    // The mirror the file tries first, given primary (the selection at the turn, when usable): a fetch ahead from
    // another mirror, one selected before, is ended rather than waited for, and what it left goes. Without
    // primary, the mirror a fetch ahead came from, if one did: what arrived is tried first.
    std::optional<std::string> FirstHost(const std::optional<std::string>& primary);
    // After a switch: what the old mirror sent goes, and the file goes on with the mirror now selected (none when
    // it is not usable), which fetches ahead use from now on too.
    std::optional<std::string> Restart();
    // Waits for the fetch ahead of the file, if there is one, to end: from then on the archive is the file's.
    void SettleAhead();
    const std::optional<CFetchAhead::Fetched>& PeekAhead();
    // What was fetched ahead, the first time, or strUrl (on strHost) now into the local file strLocal (the
    // archive, or a patch beside it), of at most nMaxLength bytes (0: no limit), with strQuery as its query.
    CDownload Fetch(const std::string& strHost, const std::string& strUrl, const std::string& strLocal,
                    uint64_t nMaxLength, const std::string& strQuery = {});

    CRunShared& m_run;
    const std::size_t m_nIndex;
    const CFetchAhead::File& m_file;
    const CLocalArchive m_archive;
    std::optional<std::string> m_selected; // the selection the file's transfers are for
    std::stop_token m_selectionChange;     // requested when the player chooses another mirror
    CRoomMaker* m_pRoomMaker;
    bool m_bAheadSettled = false;
    bool m_bSwitched = false; // a transfer of the file ended because the player chose another mirror
    std::optional<CFetchAhead::Fetched> m_aheadResult;
};
