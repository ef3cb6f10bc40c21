/*
 * Takes a folder's lock or adopts one handed over, keeps it in m_holder, and words failures from
 * errno.
 */
#include "update/files/folder_lock.h"

#include "update/files/local_error.h"
#include "update/files/native_fs.h"

#include <cerrno>

CFolderLock::EResult CFolderLock::Acquire(const std::filesystem::path& folder, std::string& strError)
{
    m_holder.Reset();
    if (LockFolder(folder, m_holder))
    {
        return EResult::Locked;
    }
    // Saved before Reset, which may overwrite errno; the Busy test and the message both need the
    // value LockFolder left.
    const int nErrno = errno;
    m_holder.Reset();
    if (nErrno == EWOULDBLOCK)
    {
        // strError stays untouched here; only Failed fills it.
        return EResult::Busy;
    }
    strError = "Cannot lock the folder: " + LocalErrorDetail(nErrno, Utf8Path(folder));
    return EResult::Failed;
}

bool CFolderLock::Adopt(const std::filesystem::path& folder, intptr_t nHandle, std::string& strError)
{
    if (AdoptFolderLock(folder, nHandle, m_holder))
    {
        return true;
    }
    strError = "the lock handed over is not the folder's: " + LocalErrorDetail(errno, Utf8Path(folder));
    return false;
}

CFolderLock& ProcessFolderLock()
{
    // Held until the process ends; the system drops it then, however the process ends.
    static CFolderLock lock;
    // Each call returns this one object, built on first use.
    return lock;
}
