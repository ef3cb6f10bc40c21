#pragma once

#include "update/zip/zip_format.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The reader as it was before it was written on zlib, kept for bench/unpack.sh to measure against. Reads a
// single-disk ZIP archive through minizip: the whole central directory on open, then the data of one
// entry at a time in pieces, with the CRC-32 checked at the end. Failures of the archive raise CZipException,
// failures to open the file CFileException.
class CMinizipZipReader
{
public:
    CMinizipZipReader();
    ~CMinizipZipReader();
    CMinizipZipReader(const CMinizipZipReader&) = delete;
    CMinizipZipReader& operator=(const CMinizipZipReader&) = delete;

    // strPath names the archive in exceptions; path is where it lies.
    void Open(const std::string& strPath, const std::filesystem::path& path);
    // The same for an archive held in memory; strName names it in exceptions.
    void OpenMemory(const std::string& strName, std::string bytes);
    void Close() noexcept;
    bool IsOpen() const;
    const std::vector<CZipEntryInfo>& Entries() const { return m_entries; }

    // Positions on entry nIndex and checks its local header. Only methods stored and deflated, unencrypted.
    void OpenEntry(std::size_t nIndex);
    // The next piece of the entry's uncompressed data, at most n bytes; 0 at its end.
    std::size_t ReadEntry(void* p, std::size_t n);
    // Checks that every byte was read and that the CRC-32 matches, and leaves the entry.
    void CloseEntry();
    // Leaves the entry without checks.
    void AbandonEntry() noexcept;

    struct Impl; // opaque; reached by minizip's file callbacks

private:
    [[noreturn]] void ThrowBadArchive(const std::string& strWhat) const;
    // Reads the end record and the central directory of the archive just opened.
    void ReadDirectory();

    std::unique_ptr<Impl> m_pImpl;
    std::string m_strPath;
    std::vector<CZipEntryInfo> m_entries;
};
