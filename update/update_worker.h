#pragma once

#include "update/files/atomic_file.h"
#include "update/patch_list.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/worker.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// The install folder's record of the release number it last accepted: a later run refuses an older release.
constexpr const char* kAcceptedReleaseFileName = ".zentorupdate.release";

// The local archive of a manifest path, in the install folder itself: the file's name, a short hash of the
// whole path (letter case and separator kind aside) so that files of the same name in different folders never
// share one, and ".pack". The same path always gets the same name, so a later start continues or finds it.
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

protected:
    bool RunSteps(CStopGuardView& view) override;

private:
    enum class EStep
    {
        Done,    // the file is installed
        Stopped, // a stop request ended the step
        Failed,  // the error line (and any detail) is shown
    };
    // Downloads and installs one stale or missing file from host.
    // With a release key pEntry is what the release lists for the file.
    EStep UpdateFile(CStopGuardView& view, const CTransferTarget& target, std::optional<std::string> host,
                     const std::string& strPath, uint32_t dwChecksum, const CReleaseFileEntry* pEntry);

    // Fetches the mirror's release file and checks it against the key, the manifest text and the release the
    // install last accepted; false after the error line.
    bool VerifyReleaseOf(CStopGuardView& view, const CTransferTarget& target, const std::string& strHost,
                         const std::string& strManifest);

    // Puts every installed file of the batch in place and removes its archive; false after the error line.
    bool CommitInstalled(CStopGuardView& view);

    // A batch is put in place at this many files or bytes, and at the end of the run.
    static constexpr std::size_t kBatchFiles = 256;
    static constexpr uint64_t kBatchBytes = 64ull << 20;

    struct Installed
    {
        std::string strPath;
        std::string strArchive;
    };
    PatchList m_patchList;
    std::optional<CReleasePublicKey> m_releaseKey;
    std::optional<CRelease> m_release; // the verified release of this run, with a key
    bool m_bRefused = false;           // a file failed verification: nothing of this run's batch takes its place
    CReplaceBatch m_batch;
    std::vector<Installed> m_installed;
};
