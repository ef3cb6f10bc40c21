/*
 * Serves an archive's bytes from a file or a memory buffer through one bounds-checked read. Either
 * open call first drops the previous source and then fixes m_nSize, against which ReadExactly
 * checks each range before it chooses between a memory copy and a file read.
 */
#include "update/zip/zip_source.h"

#include <cerrno>
#include <cstring>

bool CZipSource::OpenFile(const std::filesystem::path& path)
{
    Close();
    CFileInfo info;
    if (!m_file.Open(path, kOpenRead) || !m_file.Stat(info))
    {
        // Closing the file may change errno, so the cause is kept across Reset.
        const int nErrno = errno;
        m_file.Reset();
        errno = nErrno;
        return false;
    }
    if (info.eType != EFileType::Regular)
    {
        m_file.Reset();
        errno = EISDIR;
        return false;
    }
    m_nSize = info.nSize;
    return true;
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
    m_file.Reset();
    m_memory.clear();
    m_memory.shrink_to_fit();
    m_bInMemory = false;
    m_nSize = 0;
}

bool CZipSource::ReadExactly(void* p, std::size_t n, uint64_t nOffset) const
{
    // The difference is compared because nOffset + n could wrap; with 100 bytes, offset 90 and n
    // 20, 20 > 10 fails.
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
    const int64_t nRead = m_file.ReadAt(p, n, nOffset);
    if (nRead == static_cast<int64_t>(n))
    {
        return true;
    }
    if (nRead >= 0)
    {
        errno = 0; // the file became shorter than it was when opened
    }
    return false;
}
