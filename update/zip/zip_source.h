#pragma once

#include "update/files/native_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The bytes of an archive being read: a file, reached through the files layer's I/O only (open, length, read at
// an offset), or bytes held in memory. Every read of the reader goes through here.
class CZipSource
{
public:
    // Opens an existing regular file; false, errno set, on failure.
    bool OpenFile(const std::filesystem::path& path);
    void OpenMemory(std::string bytes);
    void Close() noexcept;
    bool IsOpen() const { return m_bInMemory || m_file.IsOpen(); }
    uint64_t Size() const { return m_nSize; }

    // Reads exactly n bytes at nOffset. False when the source holds fewer there (errno 0) or the read fails
    // (errno set).
    bool ReadExactly(void* p, std::size_t n, uint64_t nOffset) const;

private:
    CNativeFile m_file;
    std::string m_memory;
    bool m_bInMemory = false;
    uint64_t m_nSize = 0;
};
