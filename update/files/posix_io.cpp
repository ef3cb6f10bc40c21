#include "update/files/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool WriteAllAt(int fd, const void* p, std::size_t n, uint64_t nOffset)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    while (n > 0)
    {
        const ssize_t nWritten = ::pwrite(fd, pBytes, n, static_cast<off_t>(nOffset));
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
            errno = ENOSPC;
            return false;
        }
        pBytes += nWritten;
        n -= static_cast<std::size_t>(nWritten);
        nOffset += static_cast<uint64_t>(nWritten);
    }
    return true;
}

bool WriteAll(int fd, const void* p, std::size_t n)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    while (n > 0)
    {
        const ssize_t nWritten = ::write(fd, pBytes, n);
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
            errno = ENOSPC;
            return false;
        }
        pBytes += nWritten;
        n -= static_cast<std::size_t>(nWritten);
    }
    return true;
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
        if (nRead == 0)
        {
            break;
        }
        nTotal += static_cast<std::size_t>(nRead);
    }
    return static_cast<ssize_t>(nTotal);
}

void CUniqueFd::Reset(int fd)
{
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
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}

bool SyncFolder(const std::filesystem::path& folder)
{
    const CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.IsValid() && ::fsync(fd.Get()) == 0;
}
