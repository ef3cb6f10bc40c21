#include "update/files/file_stamp.h"

#include "update/files/native_fs.h"

bool CFileStamp::IsUnchangedIn(const CFileStamp& now) const
{
    return nDevice == now.nDevice && nInode == now.nInode && nSize == now.nSize && nModifiedNs == now.nModifiedNs &&
           (nLinks != now.nLinks || nChangedNs == now.nChangedNs);
}

CFileStamp FileStampOf(const CFileInfo& info)
{
    CFileStamp stamp;
    stamp.nDevice = info.nVolume;
    stamp.nInode = info.nFileIndex;
    stamp.nSize = info.nSize;
    stamp.nModifiedNs = info.nModifiedNs;
    stamp.nChangedNs = info.nChangedNs;
    stamp.nLinks = info.nLinks;
    return stamp;
}

bool ReadFileStamp(const std::filesystem::path& path, CFileStamp& stamp)
{
    CFileInfo info;
    if (!StatPath(path, info))
    {
        return false;
    }
    stamp = FileStampOf(info);
    return true;
}
