#include "update/zip/zip_source.h"

#include <cerrno>
#include <cstring>

bool CZipSource::OpenFile(const std::filesystem::path& path)
{
    Close();
    return OpenForReading(path, m_fd, m_nSize);
}

void CZipSource::OpenMemory(std::string bytes)
{
    Close();
    m_memory = std::move(bytes);
    m_bInMemory = true;
    m_nSize = m_memory.size();
}

void CZipSource::Close() noexcept
{
    m_fd.Reset();
    m_memory.clear();
    m_memory.shrink_to_fit();
    m_bInMemory = false;
    m_nSize = 0;
}

bool CZipSource::ReadExactly(void* p, std::size_t n, uint64_t nOffset) const
{
    if (nOffset > m_nSize || n > m_nSize - nOffset)
    {
        errno = 0;
        return false;
    }
    if (n == 0)
    {
        return true;
    }
    if (m_bInMemory)
    {
        std::memcpy(p, m_memory.data() + nOffset, n);
        return true;
    }
    const ssize_t nRead = ReadAt(m_fd.Get(), p, n, nOffset);
    if (nRead == static_cast<ssize_t>(n))
    {
        return true;
    }
    if (nRead >= 0)
    {
        errno = 0; // the file became shorter than it was when opened
    }
    return false;
}
