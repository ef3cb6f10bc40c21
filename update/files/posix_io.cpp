#include "update/files/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Hands every byte to write(pBytes, n, nDone) until all are written, retrying interrupted and short writes.
template <typename TWrite> bool WriteEvery(const void* p, std::size_t n, TWrite write)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    std::size_t nDone = 0;
    while (nDone < n)
    {
        // The count done so far is passed along so that a positional write can move its offset; a
        // sequential write ignores it.
        const ssize_t nWritten = write(pBytes + nDone, n - nDone, nDone);
        if (nWritten < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        // A write of zero bytes sets no errno and would repeat forever, so it ends the loop with a
        // reason the caller can report.
        if (nWritten == 0)
        {
            errno = ENOSPC;
            return false;
        }
        nDone += static_cast<std::size_t>(nWritten);
    }
    return true;
}

} // namespace

bool WriteAllAt(int fd, const void* p, std::size_t n, uint64_t nOffset)
{
    return WriteEvery(p, n,
                      [fd, nOffset](const unsigned char* pBytes, std::size_t nLeft, std::size_t nDone)
                      { return ::pwrite(fd, pBytes, nLeft, static_cast<off_t>(nOffset + nDone)); });
}

bool WriteAll(int fd, const void* p, std::size_t n)
{
    return WriteEvery(
        p, n, [fd](const unsigned char* pBytes, std::size_t nLeft, std::size_t) { return ::write(fd, pBytes, nLeft); });
}

ssize_t ReadSome(int fd, void* p, std::size_t n)
{
    for (;;)
    {
        const ssize_t nRead = ::read(fd, p, n);
        if (nRead < 0 && errno == EINTR)
        {
            continue;
        }
        return nRead;
    }
}

ssize_t ReadAt(int fd, void* p, std::size_t n, uint64_t nOffset)
{
    auto* pBytes = static_cast<unsigned char*>(p);
    std::size_t nTotal = 0;
    while (nTotal < n)
    {
        const ssize_t nRead = ::pread(fd, pBytes + nTotal, n - nTotal, static_cast<off_t>(nOffset + nTotal));
        if (nRead < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return nTotal > 0 ? static_cast<ssize_t>(nTotal) : -1;
        }
        // Zero means the end of the file: asking for 100 bytes at offset 50 of a 120-byte file
        // returns 70.
        if (nRead == 0)
        {
            break;
        }
        nTotal += static_cast<std::size_t>(nRead);
    }
    return static_cast<ssize_t>(nTotal);
}

bool OpenForReading(const std::filesystem::path& path, CUniqueFd& fd, uint64_t& nSize)
{
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0)
    {
        const int nErrno = errno;
        fd.Reset();
        errno = nErrno;
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        fd.Reset();
        errno = EISDIR;
        return false;
    }
    nSize = static_cast<uint64_t>(st.st_size);
    return true;
}

void CUniqueFd::Reset(int fd)
{
    // The old descriptor is closed before the new one is stored, so fd must not be the one already
    // held.
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
    m_fd = fd;
}

bool CUniqueFd::Close()
{
    if (m_fd < 0)
    {
        return true;
    }
    // The member is cleared before the close, so even after a failed close the destructor does not
    // close the number again, when it might already belong to another open file.
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}

bool SyncFolder(const std::filesystem::path& folder)
{
    const CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.IsValid() && ::fsync(fd.Get()) == 0;
}
