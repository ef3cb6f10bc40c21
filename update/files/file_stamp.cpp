/*
 * Turns what stat reports into a stamp that can be compared, and judges whether two stamps show
 * one unchanged file.
 */
#include "update/files/file_stamp.h"

bool CFileStamp::IsUnchangedIn(const CFileStamp& now) const
{
    // With 2 links before and 1 now, a differing status time is passed over; with 2 and 2 it must
    // match.
    return nDevice == now.nDevice && nInode == now.nInode && nSize == now.nSize && nModifiedNs == now.nModifiedNs &&
           (nLinks != now.nLinks || nChangedNs == now.nChangedNs);
}

CFileStamp FileStampOf(const struct stat& st)
{
    CFileStamp stamp;
    stamp.nDevice = st.st_dev;
    stamp.nInode = st.st_ino;
    stamp.nSize = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020.
    stamp.nModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.nChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.nLinks = st.st_nlink;
    return stamp;
}

bool ReadFileStamp(const std::filesystem::path& path, CFileStamp& stamp)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        return false;
    }
    stamp = FileStampOf(st);
    return true;
}
