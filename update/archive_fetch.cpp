#include "update/archive_fetch.h"

#include "update/files/native_fs.h"
#include "update/zip/zip_format.h"

namespace
{

// Whether a local archive file of that name is there to be continued. The name is the run's own, so it is
// looked up as spelt.
bool HasLocalArchive(const std::string& strArchive)
{
    const std::string strNative = strArchive.starts_with(".\\") ? strArchive.substr(2) : strArchive;
    CFileInfo info;
    return StatPath(NativePath(strNative), info, false);
}

} // namespace

uint64_t SignedArchiveCap(const std::string& strPath, const CReleaseFileEntry* pSigned)
{
    return pSigned != nullptr ? ZipOneFileArchiveBound(pSigned->nSize, strPath.size()) : 0;
}

CDownload FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target,
                       uint64_t nMaxLength)
{
    if (!HasLocalArchive(strArchive))
    {
        // One request either way: a body longer than the in-memory limit goes on into the local file.
        return DownloadToMemoryOrFile(strUrl, kInMemoryArchiveBytes, strArchive, target, nMaxLength);
    }
    return DownloadToFile(strUrl, strArchive, target, nMaxLength);
}
