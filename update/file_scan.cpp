#include "update/file_scan.h"

#include "update/file_check.h"
#include "update/files/index_stat.h"
#include "update/files/program_files.h"
#include "update/files/safe_path.h"
#include "update/files/win_path.h"
#include "update/local_archive.h"
#include "update/patch_install.h"
#include "update/run_index.h"

CFileScan::CFileScan(CRunIndex* pIndex, CFolderListingCache& listings, std::stop_token stop)
    : m_pIndex(pIndex), m_listings(listings), m_stop(std::move(stop)),
      m_bLocalFilesLeft(listings.AnyNameEndsWith("", {kArchiveSuffix, kPatchSuffix, kResumeSideSuffix}))
{
}

CScanned CFileScan::Scan(const CListedFile& file, const std::function<void()>& beforeRead)
{
    // A mirror could otherwise make the run read, or name archives after, files outside the folder.
    if (!IsSafeRelativePath(file.strPath))
    {
        return {EScan::Unsafe};
    }
    // What reading the file found, when it was read: a stale file's checksum may match a patch's source.
    bool bFile = false;
    uint32_t dwLocal = 0;
    uint64_t nLocalSize = 0;
    const auto readFile = [&](const std::filesystem::path& native, const std::optional<CIndexStat>& stat)
    {
        if (beforeRead)
        {
            beforeRead();
        }
        // A missing file is never current, whatever its listed checksum (an empty file sums to 0, as does nothing at
        // all).
        bFile = stat && !stat->bFolder;
        if (!bFile)
        {
            return false;
        }
        nLocalSize = stat->nSize;
        // With a key, current means signed: the checksum alone cannot tell a file cut short where it ends in zeros,
        // or one with two blocks swapped. A file of another size is not read unless a patch may start from it.
        CFileCheck check(file.dwChecksum, file.pSigned);
        if (!check.Begin(stat->nSize) && file.patches.empty())
        {
            return false;
        }
        const std::optional<CFileCheck::EVerdict> verdict =
            CheckLocalFile(native, stat->nSize, check, m_stop, &m_pieces);
        dwLocal = check.Sum();
        return verdict == CFileCheck::EVerdict::Listed;
    };
    bool bCurrent = false;
    if (m_pIndex != nullptr)
    {
        bCurrent = m_pIndex->CheckFile(file.strPath, file.dwChecksum, file.pSigned, readFile);
    }
    else
    {
        const CFolderListingCache::CFound found = m_listings.Find(file.strPath);
        bCurrent = readFile(found.native, found.bMaybeThere ? StatForIndex(found.native) : std::nullopt);
    }
    if (bCurrent)
    {
        // A start ended between installing the file and removing its archive leaves the archive behind; the run's
        // view of the top folder tells, without a call, which there are.
        if (m_bLocalFilesLeft)
        {
            CLocalArchive(file.strArchive).Discard(&m_listings);
            CLocalArchive(LocalPatchName(file.strArchive)).Discard(&m_listings);
        }
        return {EScan::Current};
    }
    CScanned scanned{EScan::Stale};
    if (bFile)
    {
        scanned.patch = PatchForLocal(file.patches, dwLocal, nLocalSize, file.pSigned != nullptr);
    }
    return scanned;
}
