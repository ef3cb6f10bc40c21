#pragma once

#include "update/files/atomic_file.h"
#include "update/patch_list.h"
#include "update/worker.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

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
    EStep UpdateFile(CStopGuardView& view, const CTransferTarget& target, std::optional<std::string> host,
                     const std::string& strPath, uint32_t dwChecksum);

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
    CReplaceBatch m_batch;
    std::vector<Installed> m_installed;
};
