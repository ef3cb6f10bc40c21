#include "update/files/folder_lock.h"

#include "update/files/local_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

CFolderLock::EResult CFolderLock::Acquire(const std::filesystem::path& folder, std::string& strError)
{
    m_fd.Reset();
    // The folder itself is locked, so the lock leaves no file behind: a folder being published holds exactly
    // what the mirrors serve. Read access is all flock needs, so a folder the user may not write is lockable.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        strError = "Cannot lock the folder: " + LocalErrorDetail(errno, folder.string());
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
        strError = "Cannot lock the folder: " + LocalErrorDetail(nErrno, folder.string());
        return EResult::Failed;
    }
    return EResult::Locked;
}
