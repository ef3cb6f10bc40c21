#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sys/types.h>

// Descriptor-level I/O: loops that retry interrupted and short transfers, a descriptor owner, a chunk buffer.

// Writes all n bytes at nOffset, retrying short writes; false with errno set on failure.
bool WriteAllAt(int fd, const void* p, std::size_t n, uint64_t nOffset);
// Writes all n bytes at the current position; false with errno set on failure.
bool WriteAll(int fd, const void* p, std::size_t n);
// Reads up to n bytes at the current position, retrying on EINTR; -1 with errno set on failure.
ssize_t ReadSome(int fd, void* p, std::size_t n);
// Reads n bytes at nOffset, retrying on EINTR and short reads, so only the end of the file makes it short.
// On a failure after some bytes were read their count is returned (errno set); -1 when none were.
ssize_t ReadAt(int fd, void* p, std::size_t n, uint64_t nOffset);

class CUniqueFd;

// Opens an existing regular file for reading into fd and gives its length; false, errno set, on failure (EISDIR
// when the path names anything but a regular file).
bool OpenForReading(const std::filesystem::path& path, CUniqueFd& fd, uint64_t& nSize);

// Owns one file descriptor.
class CUniqueFd
{
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    void Reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor and reports whether the close succeeded (errno set otherwise).
    bool Close();

private:
    int m_fd = -1;
};

// A byte buffer whose contents start undefined: a 64 KiB chunk buffer need not be zeroed before it is filled.
class CByteBuffer
{
public:
    CByteBuffer() = default;
    explicit CByteBuffer(std::size_t nSize) { Grow(nSize); }

    unsigned char* data() { return m_p.get(); }
    const unsigned char* data() const { return m_p.get(); }
    std::size_t size() const { return m_nSize; }
    // Makes the buffer at least nSize bytes long; the contents are lost when it grows.
    void Grow(std::size_t nSize)
    {
        if (nSize > m_nSize)
        {
            m_p = std::make_unique_for_overwrite<unsigned char[]>(nSize);
            m_nSize = nSize;
        }
    }

private:
    std::unique_ptr<unsigned char[]> m_p;
    std::size_t m_nSize = 0;
};

// Puts a folder's entries (new names, renames, removals) on disk; false, errno set, on failure.
bool SyncFolder(const std::filesystem::path& folder);
