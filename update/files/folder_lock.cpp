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
    const int nErrno = errno;
    m_holder.Reset();
    if (nErrno == EWOULDBLOCK)
    {
        return EResult::Busy;
    }
    strError = "Cannot lock the folder: " + LocalErrorDetail(nErrno, Utf8Path(folder));
    return EResult::Failed;
}
