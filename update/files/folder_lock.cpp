#include "update/files/folder_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

CFolderLock::EResult CFolderLock::Acquire(const std::filesystem::path& folder, std::string& strError)
{
    m_fd.Reset();
    const std::filesystem::path path = folder / kFolderLockName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
    {
        // A folder the user may not write to can still hold a lock file someone else created.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
    {
        strError = "cannot open " + path.string() + ": " + std::strerror(errno);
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
