#include "update/files/folder_lock.h"

#include "update/files/local_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

CFolderLock::EResult CFolderLock::Acquire(const std::filesystem::path& folder, std::string& strError)
{
    m_fd.Reset();
    const std::filesystem::path path = folder / kFolderLockName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int nErrno = errno;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    {
        // A folder the user may not write to can still hold a lock file someone else created.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ENOENT)
        {
            nErrno = errno;
        }
    }
    if (fd < 0)
    {
        // Why the lock file could not be made, not that the fallback found none.
        strError = "Cannot lock the folder: " + LocalErrorDetail(nErrno, path.string());
        return EResult::Failed;
    }
    m_fd.Reset(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
        {
            continue;
        }
        const int nErrno = errno;
        m_fd.Reset();
        if (nErrno == EWOULDBLOCK)
        {
            return EResult::Busy;
        }
        strError = "cannot lock " + path.string() + ": " + std::strerror(nErrno);
        return EResult::Failed;
    }
    return EResult::Locked;
}
