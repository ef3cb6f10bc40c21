#pragma once

#include "update/disk_room.h"
#include "update/files/atomic_file.h"
#include "update/files/program_files.h"
#include "update/files/win_path.h"
#include "update/patch_list.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/worker.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// The local archive of a manifest path, in the install folder itself: the file's name, a short hash of the
// whole path (letter case and separator kind aside) so that files of the same name in different folders never
// share one, and ".pack"; a file name too long for the name and its resume side file to fit 255 bytes is cut.
// The same path always gets the same name, so a later start continues or finds it.
std::string LocalArchiveName(const std::string& strPath);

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

protected:
    bool RunSteps(CStopGuardView& view) override;

private:
    enum class EStep
    {
        Done,    // the file is installed
        Stopped, // a stop request ended the step
        Failed,  // the error line (and any detail) is shown
    };
    // How taking a file from one mirror ended.
    struct COutcome
    {
        enum class EFault
        {
            None,
            Download, // the archive could not be fetched
            Install,  // the archive is not the file's, or the install folder refused it
            Verify,   // the file matches the manifest but not the signed release
            Reported, // the error line is shown already
        };
        EStep step = EStep::Done;
        EFault fault = EFault::None;
        bool bMirrorFault = false; // another mirror may serve the file
        bool bAnswered = true;     // the mirror answered the request
        std::string strDetail{};   // the error detail, when the cause is known
    };
    class CFileTurn;

    // Downloads and installs one stale or missing file: from primary (the selected mirror, when it is usable)
    // and, when that fails for a cause of the mirror's, from the other mirrors of the list that serve the same
    // file. With a release key pEntry is what the release lists for the file.
    EStep UpdateFile(CStopGuardView& view, CFileTurn& turn, const std::optional<std::string>& primary,
                     const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pEntry);
    // One mirror's try at a file; the error line is left to the caller.
    COutcome TryMirror(CStopGuardView& view, CFileTurn& turn, const std::string& strHost, const std::string& strPath,
                       uint32_t dwChecksum, const CReleaseFileEntry* pEntry, bool bFirst);
    // Installs the file from the patch of its local version when the mirror's patch index has one, the patch
    // arrives and makes exactly the listed file; false otherwise, with nothing shown: the archive is taken then.
    bool TryPatch(CStopGuardView& view, CFileTurn& turn, const std::string& strHost, const std::string& strPath,
                  uint32_t dwChecksum, const CReleaseFileEntry* pEntry);
    // Shows the error line of a failed outcome.
    void Report(CStopGuardView& view, const COutcome& outcome, const std::string& strPath);

    // Puts every installed file of the batch in place and removes its archive; false after the error line.
    bool CommitInstalled(CStopGuardView& view);
    // Space ran out for the turn's file: the batch goes in place (its archives go), and the archives fetched for
    // later files are dropped, the last listed first. False after the error line.
    bool MakeRoom(CStopGuardView& view, CFileTurn& turn);
    // The bytes a disk-space detail names: what is missing of nNeeded, or nStep when the disk seems to have room.
    uint64_t ShortOf(uint64_t nNeeded, uint64_t nStep) const;

    // A batch is put in place at this many files or bytes, and at the end of the run.
    static constexpr std::size_t kBatchFiles = 256;
    static constexpr uint64_t kBatchBytes = 64ull << 20;
    // Archives smaller than this are removed as soon as their file is unpacked.
    static constexpr uint64_t kKeptArchiveBytes = 1ull << 20;

    struct Installed
    {
        std::string strPath;
        std::string strArchive;
    };
    PatchList m_patchList;
    std::optional<CReleasePublicKey> m_releaseKey;
    std::size_t m_nConnections = 8;
    std::optional<CRelease> m_release; // the verified release of this run, with a key
    bool m_bRefused = false;           // a file failed verification: nothing of this run's batch takes its place
    CReplaceBatch m_batch;
    std::vector<Installed> m_installed;
    CFolderListingCache* m_pListings = nullptr; // the run's, while the files are worked through
    CDiskRoom* m_pRoom = nullptr;               // the run's, while the files are worked through
};
