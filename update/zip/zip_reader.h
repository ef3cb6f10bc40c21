#pragma once

#include "update/zip/zip_format.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Reads a single-disk ZIP archive on zlib: the whole central directory on open (see ReadZipDirectory for what it
// refuses), then the data of one entry at a time in pieces, never more than the entry declares, with the sizes
// and the CRC-32 checked at the end. Only stored and deflated entries, unencrypted. Failures of the archive raise
// CZipException, failures to open or read the file CFileException.
class CZipReader
{
public:
    CZipReader();
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // strPath names the archive in exceptions; path is where it lies.
    void Open(const std::string& strPath, const std::filesystem::path& path);
    // The same for an archive held in memory; strName names it in exceptions.
    void OpenMemory(const std::string& strName, std::string bytes);
    void Close() noexcept;
    bool IsOpen() const;
    const std::vector<CZipEntryInfo>& Entries() const { return m_entries; }

    // Positions on entry nIndex and checks its local header against the central directory: the same method,
    // flags, CRC-32, sizes and name, and the header, data and data descriptor (which must repeat the CRC-32 and
    // sizes) all before the next record.
    void OpenEntry(std::size_t nIndex);
    // The next piece of the entry's uncompressed data, at most n bytes; 0 at its end. Data that would go on past
    // the declared size, or end before it, raises CZipException.
    std::size_t ReadEntry(void* p, std::size_t n);
    // Checks that every byte was read, that the deflate stream ended with the compressed data and that the
    // CRC-32 matches, and leaves the entry.
    void CloseEntry();
    // Leaves the entry without checks.
    void AbandonEntry() noexcept;

    struct Impl;

private:
    [[noreturn]] void ThrowBadArchive(const std::string& strWhat) const;
    // Reads the central directory of the source just opened; closes the reader when that throws.
    void ReadDirectory();
    void ReadLocalHeader(std::size_t nIndex);
    // Exactly n bytes of the archive at nOffset; throws when they are not there.
    void ReadEntryBytes(void* p, std::size_t n, uint64_t nOffset);
    // The data descriptor after an entry's data (ending at nDataEnd, before nLimit) must give the central
    // directory's CRC-32 and sizes, 8 bytes wide each with a ZIP64 local header.
    void CheckDataDescriptor(const CZipEntryInfo& entry, uint64_t nDataEnd, uint64_t nLimit, bool bZip64);
    // Fills the input buffer with the next piece of compressed data.
    void FillInput();
    // At the declared size: the deflate stream must end here, with the compressed data.
    void CheckDataEnd();
    // One inflate step over the entry's data, the input refilled first when it ran out; zlib's result.
    int Inflate();
    // What an inflate step's result means: the stream's end noted, anything but progress thrown.
    void SettleInflate(int nResult);

    std::unique_ptr<Impl> m_pImpl;
    std::string m_strPath;
    std::vector<CZipEntryInfo> m_entries;
    std::vector<uint64_t> m_limits;
};
