#include "update/install_batch.h"

#include "update/files/local_error.h"
#include "update/files/native_fs.h"
#include "update/run_index.h"

#include <cerrno>

void CInstallBatch::KeepArchive(std::string strPath, CLocalArchive archive)
{
    m_kept.push_back({std::move(strPath), std::move(archive)});
}

CStepResult CInstallBatch::PutInPlace(CRunIndex& index)
{
    std::vector<CKept> kept = std::move(m_kept);
    m_kept.clear();
    m_free.clear();
    index.JournalUnpacked();
    std::string strFailed;
    const bool bCommitted = m_files.Commit(&strFailed);
    const int nErrno = errno;
    if (!bCommitted)
    {
        // The extraction names each file ".\\<manifest path>". The reason (a file in use: the running game) is
        // the detail.
        return CStepResult::Failed("Error installing: " +
                                       (strFailed.starts_with(".\\") ? strFailed.substr(2) : strFailed),
                                   LocalErrorDetail(nErrno, strFailed));
    }
    index.RecordPutInPlace();
    for (const CKept& file : kept)
    {
        if (!file.archive.Discard())
        {
            return CStepResult::Failed("Error installing: " + file.strPath);
        }
    }
    return CStepResult::Done();
}

void CInstallBatch::Discard()
{
    m_files.Discard();
    m_kept.clear();
    m_free.clear();
}

bool CInstallBatch::Fits(const std::filesystem::path& folder, uint64_t nDevice, uint64_t nBytes)
{
    auto known = m_free.find(nDevice);
    if (known == m_free.end() || known->second < nBytes)
    {
        // The first file of the batch on that disk, or one that seems not to fit: the disk is asked (others may
        // have freed space since).
        uint64_t nFree = 0;
        if (!FreeDiskSpace(folder, nFree))
        {
            return true; // the write itself will tell
        }
        known = m_free.insert_or_assign(nDevice, nFree).first;
    }
    if (known->second < nBytes)
    {
        return false;
    }
    known->second -= nBytes;
    return true;
}
