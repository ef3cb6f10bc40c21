#pragma once

#include "update/files/atomic_file.h"
#include "update/local_archive.h"
#include "update/run/step_result.h"
#include "update/zip/pack_archive.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CRunIndex;

// The files an update run has unpacked and checked, waiting to take their places together: one flush puts all of
// their data on disk before any is renamed over its target (CReplaceBatch). The local archives of large files
// stay until their files are in place, so that a start stopped or killed before then unpacks them again. The
// batch also answers whether the next file fits its disk (CExtractRoom), from one look at each disk per batch
// and what the batch has taken of it since. Run's thread.
class CInstallBatch : public CExtractRoom
{
public:
    // Where an unpacked or patched file waits for its place.
    CReplaceBatch& Files() { return m_files; }
    // The local archive (or patch) of strPath goes once the file is in place.
    void KeepArchive(std::string strPath, CLocalArchive archive);

    std::size_t Size() const { return m_files.Size(); }
    // Whether it is time to put the batch in place (CReplaceBatch::Full).
    bool Full() const { return m_files.Full(); }

    // Puts every file in place, records them in index and removes their kept archives. The error line and detail
    // when a file cannot take its place (the files after it are dropped) or an archive cannot be removed.
    CStepResult PutInPlace(CRunIndex& index);
    // Drops every file of the batch; no target is touched, and the archives stay for the next start.
    void Discard();

    bool Fits(const std::filesystem::path& folder, uint64_t nDevice, uint64_t nBytes) override;

private:
    struct CKept
    {
        std::string strPath;
        CLocalArchive archive;
    };
    CReplaceBatch m_files;
    std::vector<CKept> m_kept;
    std::map<uint64_t, uint64_t> m_free; // per disk (device), the free bytes left to this batch
};
