#pragma once

#include "update/disk_room.h"
#include "update/files/atomic_file.h"
#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/install_batch.h"
#include "update/lists/patch_list.h"
#include "update/local_archive.h"
#include "update/run/step_result.h"
#include "update/run/worker.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

class CFileTurn;
struct CDownload;
struct CArchiveInstall;
class CRoomMaker;

// Brings the install folder (the current folder) up to date from the selected mirror, on a thread of its own.
class CUpdateWorker : public CWorker
{
public:
    CUpdateWorker() = default;
    ~CUpdateWorker() override;

    std::atomic<bool> m_bDone{false};

    // The publisher's key the mirror's signed release must verify with. With a key, a run fetches release.dat
    // beside patch.dat and refuses a release that is missing, not signed by the key, of another patch.dat or
    // older than the one the install last accepted, and installs only files whose SHA-256 and size the release
    // lists. Without one (the default) the manifest checksum alone decides. Set before Start.
    void SetReleaseKey(std::optional<CReleasePublicKey> key) { m_releaseKey = key; }

    // How many archives are fetched at once, ahead of the file whose turn it is (at least 1). Set before Start.
    void SetConnections(std::size_t nConnections) { m_nConnections = nConnections == 0 ? 1 : nConnections; }

    // Whether every file is read and checksummed, the install index rebuilt rather than trusted (-verify,
    // verify=full). Set before Start.
    void SetFullVerify(bool bFullVerify) { m_bFullVerify = bFullVerify; }

protected:
    // Load the update information, record the release, one turn per file, put the batch in place.
    bool RunSteps(CStepDriver& driver) override;

private:
    class CRun;
    // One listed file, as the turns take it.
    struct CListedFile
    {
        const std::string& strPath;
        uint32_t dwChecksum;
        const CReleaseFileEntry* pSigned; // with a key, what the release lists for it (null: not listed)
        CRoomMaker* pRoomMaker = nullptr; // asked about what stands in its way (null: nothing may go)
    };
    // How one mirror's try at a file ended: its result, and whether another mirror may do better.
    struct CMirrorTry
    {
        CStepResult result;
        bool bMirrorFault = false; // another mirror may serve the file
        bool bAnswered = true;     // the mirror answered the request
        bool bSwitched = false;    // the player chose another mirror meanwhile: the file comes from that one
    };
    // What a part of a mirror's try decided: fetch again (bAgain), or end the try with end.
    struct CTryNext
    {
        bool bAgain = false;
        std::optional<CMirrorTry> end{};
    };
    // What a mirror's try has been through so far.
    struct CTryState
    {
        bool bRetried = false;  // the archive was fetched afresh once after it did not install
        std::string strQuery;   // the query of that request, which no cache on the way can answer from its store
        unsigned nBusy = 0;     // how often the mirror answered that it is busy
        bool bRoomMade = false; // room was made once for the file: the batch put in place, later archives dropped
    };

    // The steps the driver runs.
    CStepResult LoadUpdateInformation(CStopGuardView& view, CRun& run);
    CStepResult RecordRelease();
    CStepResult PrepareTurns(CStopGuardView& view, CRun& run);
    CStepResult FileTurn(CStopGuardView& view, CRun& run, std::size_t nIndex);
    CStepResult PutBatchInPlace(CRun& run);
    // Removes the files the release dropped that the program installed, and records the install index.
    CStepResult FinishIndex(CStopGuardView& view, CRun& run);

    // A stale or missing file: from the selected mirror and, when that fails for a cause of the mirror's, from
    // the other mirrors of the list that serve the same file. The error line is the selected mirror's. A mirror
    // the player selects while the file arrives takes over from the one it came from.
    CStepResult UpdateFile(CStopGuardView& view, CRun& run, CFileTurn& turn, const std::optional<std::string>& primary,
                           const CListedFile& file);
    // One mirror's try at a file: fetch, then install, again when a part asks for it.
    CMirrorTry TryMirror(CStopGuardView& view, CRun& run, CFileTurn& turn, const std::string& strHost,
                         const CListedFile& file, bool bFirst);
    // Installs the file from the patch of its local version when the mirror's patch index has one, the patch
    // arrives and makes exactly the listed file: Done then. Nothing otherwise, with nothing shown: the archive is
    // taken then. A link standing in the patch's place ends the try with the install error.
    std::optional<CStepResult> TryPatch(CStopGuardView& view, CRun& run, CFileTurn& turn, const std::string& strHost,
                                        const CListedFile& file);
    CTryNext AfterFailedFetch(CStopGuardView& view, CRun& run, CFileTurn& turn, const CDownload& fetched,
                              const CListedFile& file, CTryState& state);
    CTryNext AfterInstall(CRun& run, CFileTurn& turn, const CArchiveInstall& installed, bool bInMemory,
                          const CListedFile& file, CTryState& state);

    // Space ran out for the turn's file: the batch goes in place (its archives go), and the archives fetched for
    // later files are dropped, the last listed first.
    CStepResult MakeRoom(CRun& run, CFileTurn& turn);
    // The bytes a disk-space detail names: what is missing of nNeeded, or nStep when the disk seems to have room.
    uint64_t ShortOf(const CRun& run, uint64_t nNeeded, uint64_t nStep) const;

    PatchList m_patchList;
    std::optional<CReleasePublicKey> m_releaseKey;
    std::size_t m_nConnections = 8;
    bool m_bFullVerify = false;
    std::optional<CRelease> m_release; // the verified release of this run, with a key
    CInstallBatch m_batch;
};
