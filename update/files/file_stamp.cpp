/*
 * Turns a file's stat data into a stamp and decides whether two stamps show the same unchanged
 * file.
 */
#include "update/files/file_stamp.h"

#include "update/files/native_fs.h"

bool CFileStamp::IsUnchangedIn(const CFileStamp& now) const
{
    // With link counts 2 then 1, a differing status time is ignored; with 1 and 1, it means the
    // file changed.
    return nDevice == now.nDevice && nInode == now.nInode && nSize == now.nSize && nModifiedNs == now.nModifiedNs &&
           (nLinks != now.nLinks || nChangedNs == now.nChangedNs);
}

CFileStamp FileStampOf(const CFileInfo& info)
{
    CFileStamp stamp;
    stamp.bFolder = info.eType == EFileType::Folder;
    stamp.nSize = stamp.bFolder ? 0 : info.nSize;
    // Device and inode on POSIX; volume serial and file index on Windows.
    stamp.nDevice = info.nVolume;
    stamp.nInode = info.nFileIndex;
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
        // The caller's stamp keeps its earlier value on this path.
        return false;
    }
    stamp = FileStampOf(info);
    return true;
}
