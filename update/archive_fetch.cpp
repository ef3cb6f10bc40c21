#include "update/archive_fetch.h"

#include "update/files/native_fs.h"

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

CDownload FetchArchive(const std::string& strUrl, const std::string& strArchive, const CTransferTarget& target)
{
    if (!HasLocalArchive(strArchive))
    {
        // One request either way: a body longer than the in-memory limit goes on into the local file.
        return DownloadToMemoryOrFile(strUrl, kInMemoryArchiveBytes, strArchive, target);
    }
    return DownloadToFile(strUrl, strArchive, target);
}
