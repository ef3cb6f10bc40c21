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
#include "update/self_update.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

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

    // The program's switches (without its own path), which a new updater the run swaps in is started with, and
    // whether this process then waits for that one's end (the console) rather than ending (the window). Set before
    // Start.
    void SetProgramArguments(std::vector<std::string> arguments, bool bWaitsForNewUpdater)
    {
        m_arguments = std::move(arguments);
        m_bWaitsForNewUpdater = bWaitsForNewUpdater;
    }
    // Whether the last run handed the update to a new updater it swapped in (read after the run has ended); then
    // NewUpdater is that program's process.
    bool HandedOver() const { return m_selfUpdate.HandedOver(); }
    CChildProcess& NewUpdater() { return m_selfUpdate.NewUpdater(); }

protected:
    // Load the update information, record the release, one turn per file, put the batch in place; after an error
    // or a stop, settle the batch.
    bool RunSteps(CStepDriver& driver) override;

private:
    class CRun;

    // The steps the driver runs.
    CStepResult LoadUpdateInformation(CStopGuardView& view, CRun& run);
    CStepResult RecordRelease();
    // A newer updater the verified release lists for this platform takes over first (CSelfUpdate).
    CStepResult TakeNewUpdater(CStopGuardView& view, CRun& run);
    CStepResult PrepareTurns(CStopGuardView& view, CRun& run);
    // One listed file's turn: current, or a stale file brought up to date (CStaleFile); the batch goes in place
    // when it is full.
    CStepResult FileTurn(CStopGuardView& view, CRun& run, std::size_t nIndex);
    CStepResult PutBatchInPlace(CRun& run);
    // Removes the files the release dropped that the program installed, and records the install index.
    CStepResult FinishIndex(CStopGuardView& view, CRun& run);
    // The last step of a run that did not end with its closing line: the transfers ahead end, and the files checked
    // but not yet in place are settled. On a stop, or when what the publisher signed is not served, none takes its
    // place (their archives stay for the next start); after an error line, the files before it still do, and a
    // failure then shows nothing more.
    void SettleBatch(CStepDriver& driver, CRun& run);

    PatchList m_patchList;
    std::optional<CReleasePublicKey> m_releaseKey;
    std::size_t m_nConnections = 8;
    bool m_bFullVerify = false;
    std::vector<std::string> m_arguments;
    bool m_bWaitsForNewUpdater = false;
    CSelfUpdate m_selfUpdate;
    std::optional<CRelease> m_release; // the verified release of this run, with a key
    CInstallBatch m_batch;
};
