/*
 * Carries out the file operations on a POSIX descriptor kept in m_nHandle. Open puts a descriptor
 * there, and Reset and Close put kInvalid back, so closing again does nothing. ReadSome and
 * WriteAll use and move the file's own position, while ReadAt and WriteAllAt take an offset and
 * leave that position alone. Reads, writes and the lock start again when a signal interrupts them
 * (EINTR). Other failures go to the caller through errno, which is why it is saved where a close
 * comes in between.
 */
#include "update/files/native_file.h"

#include "posix_info.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int Fd(intptr_t nHandle)
{
    return static_cast<int>(nHandle);
}

// Hands every byte to write(pBytes, n, nDone) until all are written, retrying interrupted and short writes.
template <typename TWrite> bool WriteEvery(const void* p, std::size_t n, TWrite write)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    std::size_t nDone = 0;
    while (nDone < n)
    {
        const ssize_t nWritten = write(pBytes + nDone, n - nDone, nDone);
        if (nWritten < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        if (nWritten == 0)
        {
            // A write that takes no bytes sets no errno and could repeat without end, so the loop
            // stops and reports a full disk.
            errno = ENOSPC;
            return false;
        }
        // After a short write the next call begins at the first byte not yet taken: with 60 of 100
        // bytes written it gets pBytes + 60, 40 left and 60 done, and WriteAllAt adds that 60 to
        // its offset.
        nDone += static_cast<std::size_t>(nWritten);
    }
    return true;
}

} // namespace

bool CNativeFile::Open(const std::filesystem::path& path, unsigned nFlags, uint32_t nPermissions)
{
    // The file held before is closed first, so it is gone even when this open fails.
    Reset();
    int nOpen = O_CLOEXEC;
    if ((nFlags & kOpenRead) && (nFlags & kOpenWrite))
    {
        nOpen |= O_RDWR;
    }
    else
    {
        nOpen |= (nFlags & kOpenWrite) ? O_WRONLY : O_RDONLY;
    }
    // An existing file written through a name of its own is looked at before anything of it changes.
    const bool bCheckNames = (nFlags & kOpenNoFollow) && (nFlags & (kOpenWrite | kOpenAppend)) &&
                             !((nFlags & kOpenCreate) && (nFlags & kOpenExclusive));
    nOpen |= (nFlags & kOpenCreate) ? O_CREAT : 0;
    nOpen |= (nFlags & kOpenExclusive) ? O_EXCL : 0;
    // With O_TRUNC the open itself would empty the file before its link count is known, so a
    // checked file is emptied by ftruncate below instead.
    nOpen |= (nFlags & kOpenTruncate) && !bCheckNames ? O_TRUNC : 0;
    nOpen |= (nFlags & kOpenAppend) ? O_APPEND : 0;
    nOpen |= (nFlags & kOpenNoFollow) ? O_NOFOLLOW : 0;
    nOpen |= (nFlags & kOpenNonBlocking) ? O_NONBLOCK : 0;
    const int fd = ::open(path.c_str(), nOpen, static_cast<mode_t>(nPermissions));
    if (fd < 0)
    {
        return false;
    }
    m_nHandle = fd;
    if (bCheckNames)
    {
        struct stat st
        {
        };
        // The order matters: ftruncate is reached only when fstat has worked and found no second
        // name. A regular file with st_nlink 2 is refused here with its contents intact.
        if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_nlink > 1) ||
            ((nFlags & kOpenTruncate) && ::ftruncate(fd, 0) != 0))
        {
            const int nErrno = errno;
            Reset();
            // st starts zeroed, so after a failed fstat S_ISREG is false and the system's own
            // errno is passed on; ELOOP is given only for the second name.
            errno = S_ISREG(st.st_mode) && st.st_nlink > 1 ? ELOOP : nErrno;
            return false;
        }
    }
    return true;
}

void CNativeFile::Reset()
{
    if (m_nHandle != kInvalid)
    {
        ::close(Fd(m_nHandle));
        m_nHandle = kInvalid;
    }
}

bool CNativeFile::Close()
{
    if (m_nHandle == kInvalid)
    {
        return true;
    }
    const int fd = Fd(m_nHandle);
    // The handle is forgotten before the close and the close is not repeated, even when it fails:
    // the number may already belong to a file opened by another thread.
    m_nHandle = kInvalid;
    return ::close(fd) == 0;
}

int64_t CNativeFile::ReadSome(void* p, std::size_t n)
{
    for (;;)
    {
        const ssize_t nRead = ::read(Fd(m_nHandle), p, n);
        if (nRead < 0 && errno == EINTR)
        {
            continue;
        }
        return nRead;
    }
}

int64_t CNativeFile::ReadAt(void* p, std::size_t n, uint64_t nOffset) const
{
    auto* pBytes = static_cast<unsigned char*>(p);
    std::size_t nTotal = 0;
    while (nTotal < n)
    {
        const ssize_t nRead = ::pread(Fd(m_nHandle), pBytes + nTotal, n - nTotal, static_cast<off_t>(nOffset + nTotal));
        if (nRead < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // Bytes already read are not lost to a later error: 60 read before it gives 60, and
            // only an error before the first byte gives -1.
            return nTotal > 0 ? static_cast<int64_t>(nTotal) : -1;
        }
        if (nRead == 0)
        {
            break;
        }
        nTotal += static_cast<std::size_t>(nRead);
    }
    return static_cast<int64_t>(nTotal);
}

bool CNativeFile::WriteAll(const void* p, std::size_t n)
{
    const int fd = Fd(m_nHandle);
    return WriteEvery(
        p, n, [fd](const unsigned char* pBytes, std::size_t nLeft, std::size_t) { return ::write(fd, pBytes, nLeft); });
}

bool CNativeFile::WriteAllAt(const void* p, std::size_t n, uint64_t nOffset)
{
    const int fd = Fd(m_nHandle);
    return WriteEvery(p, n,
                      [fd, nOffset](const unsigned char* pBytes, std::size_t nLeft, std::size_t nDone)
                      { return ::pwrite(fd, pBytes, nLeft, static_cast<off_t>(nOffset + nDone)); });
}

bool CNativeFile::Stat(CFileInfo& info) const
{
    struct stat st
    {
    };
    if (::fstat(Fd(m_nHandle), &st) != 0)
    {
        return false;
    }
    info = FileInfoOf(st);
    return true;
}

bool CNativeFile::Size(uint64_t& nSize) const
{
    struct stat st
    {
    };
    if (::fstat(Fd(m_nHandle), &st) != 0)
    {
        return false;
    }
    nSize = static_cast<uint64_t>(st.st_size);
    return true;
}

bool CNativeFile::Truncate(uint64_t nSize)
{
    return ::ftruncate(Fd(m_nHandle), static_cast<off_t>(nSize)) == 0;
}

bool CNativeFile::SetTimes(int64_t nAccessed, int64_t nModified)
{
    // Both times are whole seconds; their nanoseconds are set to 0.
    const struct timespec times[2] = {{static_cast<time_t>(nAccessed), 0}, {static_cast<time_t>(nModified), 0}};
    return ::futimens(Fd(m_nHandle), times) == 0;
}

bool CNativeFile::SetPermissions(uint32_t nPermissions)
{
    return ::fchmod(Fd(m_nHandle), static_cast<mode_t>(nPermissions & 07777)) == 0;
}

bool CNativeFile::Flush()
{
    return ::fsync(Fd(m_nHandle)) == 0;
}

bool CNativeFile::CloseForVolumeFlush()
{
    // Nothing is flushed here: the data may still be in memory only until FlushVolumes calls
    // syncfs on the file's file system.
    return Close();
}

// A length of 0 means up to the end of the file. The result is dropped, since reading works the
// same without the hint.
void CNativeFile::AdviseSequential(uint64_t nOffset)
{
    ::posix_fadvise(Fd(m_nHandle), static_cast<off_t>(nOffset), 0, POSIX_FADV_SEQUENTIAL);
}

bool CNativeFile::TryLockExclusive()
{
    // The lock belongs to the open file, not to the process: a second open of the same file is
    // refused even within this process, and an inherited descriptor shares the lock.
    while (::flock(Fd(m_nHandle), LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EINTR)
        {
            return false;
        }
    }
    return true;
}
