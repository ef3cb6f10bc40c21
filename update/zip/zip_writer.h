#pragma once

#include "update/files/native_file.h"
#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_format.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Writes a ZIP archive into an open file the caller owns: local header, data (raw deflate or stored), the
// CRC-32 and sizes rewritten into the local header by seeking back, then the central directory and end record.
// Failures to write raise CFileException; sizes beyond the classic format raise CZipException.
class CZipWriter
{
public:
    CZipWriter();
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    // Starts an empty archive in pFile, which must be open for writing; truncates it.
    void Start(CNativeFile* pFile, const std::string& strPath);
    bool IsStarted() const { return m_pFile != nullptr; }
    const std::vector<CZipEntryInfo>& Entries() const { return m_entries; }

    // Begins an entry and writes its local header. entry.nMethod chooses stored or deflated; nLevel (1 to 9,
    // or -1 for zlib's default) is the deflate level. The CRC-32 and sizes are computed here.
    void BeginEntry(const CZipEntryInfo& entry, int nLevel);
    // Adds the next piece of the entry's uncompressed data.
    void WriteData(const void* p, std::size_t n);
    // Ends the data, rewrites the local header's CRC-32 and sizes and records the entry for the directory.
    void EndEntry();
    // Drops the entry begun last: the archive is as it was before BeginEntry.
    void AbandonEntry() noexcept;

    // Writes one central directory header per entry and the end record; onHeader receives the number of
    // headers written so far (into the write buffer) after each one. The writer is then finished.
    void Finish(const std::function<void(std::size_t)>& onHeader);

private:
    void FlushOutput();
    [[noreturn]] void ThrowWriteError() const;

    struct Deflater;

    CNativeFile* m_pFile = nullptr;
    std::string m_strPath;
    uint64_t m_nCommitted = 0; // end of the last complete entry
    bool m_bTruncateAtFinish = false;
    std::vector<CZipEntryInfo> m_entries;

    bool m_bInEntry = false;
    CZipEntryInfo m_current;
    uint64_t m_nWritePos = 0;
    std::unique_ptr<Deflater> m_pDeflater;
    CByteBuffer m_output;
    std::size_t m_nOutputUsed = 0;
};
