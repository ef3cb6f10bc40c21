#include "update/archive_fetch.h"

#include "update/files/native_fs.h"
#include "update/files/win_path.h"
#include "update/zip/zip_format.h"

namespace
{

// Whether a local archive file of that name is there to be continued. The name is the run's own, so it is
// looked up as spelt.
bool HasLocalArchive(const std::string& strArchive, CFolderListingCache* pListings)
{
    if (pListings != nullptr)
    {
        return ListedInFolder(strArchive, *pListings);
    }
    CFileInfo info;
    return StatPath(NativeWinPath(strArchive), info, false);
}

} // namespace

uint64_t SignedArchiveCap(const std::string& strPath, const CReleaseFileEntry* pSigned)
{
    return pSigned != nullptr ? ZipOneFileArchiveBound(pSigned->nSize, strPath.size()) : 0;
}

CDownload FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target,
                       uint64_t nMaxLength, CFolderListingCache* pListings)
{
    CDownload download;
    if (!HasLocalArchive(strArchive, pListings))
    {
        // One request either way: a body longer than the in-memory limit goes on into the local file.
        download = DownloadToMemoryOrFile(strUrl, kInMemoryArchiveBytes, strArchive, target, nMaxLength);
    }
    else
    {
        download = DownloadToFile(strUrl, strArchive, target, nMaxLength);
    }
    if (pListings != nullptr && !download.body)
    {
        pListings->NoteAdded(NativeWinPath(strArchive), false);
    }
    return download;
}
