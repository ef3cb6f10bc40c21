/*
 * Streams one entry at a time through the buffer m_output into the file, then appends the
 * directory built from the finished entries. Start comes first and Finish last; between them an
 * entry runs BeginEntry, WriteData as often as needed and EndEntry, with AbandonEntry as the way
 * out after an exception. m_nWritePos is where the next flush lands and m_nOutputUsed counts the
 * bytes waiting for it. m_nCommitted moves only when an entry is complete, so what lies beyond it
 * can be dropped or overwritten.
 */
#include "update/zip/zip_writer.h"

#include "update/zip/zip_exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <zlib.h>

namespace
{

constexpr std::size_t kOutputSize = 65536;
constexpr uint64_t kMaxClassicSize = 0xFFFFFFFFu;

} // namespace

// bActive records whether zlib holds memory for the stream, so End can be called for stored
// entries, repeatedly and from the destructor without a second deflateEnd.
struct CZipWriter::Deflater
{
    z_stream stream{};
    bool bActive = false;

    ~Deflater() { End(); }
    void End()
    {
        if (bActive)
        {
            deflateEnd(&stream);
            bActive = false;
        }
    }
};

CZipWriter::CZipWriter() : m_pDeflater(std::make_unique<Deflater>()) {}

CZipWriter::~CZipWriter() = default;

void CZipWriter::Start(CNativeFile* pFile, const std::string& strPath)
{
    if (pFile == nullptr || !pFile->IsOpen() || !pFile->Truncate(0))
    {
        const int nErrno = pFile == nullptr || !pFile->IsOpen() ? EBADF : errno;
        throw FileExceptionFromErrno(nErrno, strPath, "the archive file is not open for writing");
    }
    m_pFile = pFile;
    m_strPath = strPath;
    m_nCommitted = 0;
    m_bTruncateAtFinish = false;
    m_entries.clear();
    m_bInEntry = false;
}

void CZipWriter::BeginEntry(const CZipEntryInfo& entry, int nLevel)
{
    // A local header's offset must fit 32 bits and the end record's entry count 16, so the 65535th
    // entry is the last one accepted.
    if (m_nCommitted > kMaxClassicSize || m_entries.size() >= 0xFFFF)
    {
        throw CZipException(CZipException::tooLongData, m_strPath, "the archive is too large");
    }
    m_current = entry;
    m_current.dwCrc = 0;
    m_current.nCompressedSize = 0;
    m_current.nUncompressedSize = 0;
    m_current.nLocalHeaderOffset = m_nCommitted;
    // Set before deflateInit2 can fail, so that AbandonEntry still finds an entry to drop after
    // the exception.
    m_bInEntry = true;
    m_nWritePos = m_nCommitted;
    m_output.Grow(kOutputSize);
    m_nOutputUsed = 0;

    if (m_current.nMethod == kZipMethodDeflated)
    {
        m_pDeflater->stream = z_stream{};
        // Raw deflate: negative window bits leave out the zlib header and trailer.
        if (deflateInit2(&m_pDeflater->stream, nLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        {
            throw CZipException(CZipException::zlibError, m_strPath, "cannot start the deflate stream");
        }
        m_pDeflater->bActive = true;
    }

    // The header goes out with the first data, so a small entry costs one write.
    const std::size_t nHeaderSize = kZipLocalHeaderSize + m_current.strName.size();
    // A long name can make the header larger than kOutputSize. The header is built with the CRC-32
    // and sizes still 0; EndEntry fills them in.
    m_output.Grow(nHeaderSize);
    BuildLocalHeader(m_current, m_output.data());
    std::memcpy(m_output.data() + kZipLocalHeaderSize, m_current.strName.data(), m_current.strName.size());
    m_nOutputUsed = nHeaderSize;
}

void CZipWriter::WriteData(const void* p, std::size_t n)
{
    if (n == 0)
    {
        return;
    }
    m_current.dwCrc =
        static_cast<uint32_t>(crc32_z(m_current.dwCrc, static_cast<const Bytef*>(p), static_cast<z_size_t>(n)));
    m_current.nUncompressedSize += n;
    if (m_current.nUncompressedSize > kMaxClassicSize)
    {
        throw CZipException(CZipException::tooLongData, m_strPath, "the file is too large for the archive");
    }

    if (m_current.nMethod != kZipMethodDeflated)
    {
        m_current.nCompressedSize += n;
        // With a 65536-byte buffer and a 40-byte header waiting, 65496 bytes still fit; with one
        // more, the header is flushed and the data written straight from p. The flush has to come
        // first, as it moves m_nWritePos to where the data belongs.
        if (n <= m_output.size() - m_nOutputUsed)
        {
            std::memcpy(m_output.data() + m_nOutputUsed, p, n);
            m_nOutputUsed += n;
            return;
        }
        FlushOutput();
        if (!m_pFile->WriteAllAt(p, n, m_nWritePos))
        {
            ThrowWriteError();
        }
        m_nWritePos += n;
        return;
    }

    z_stream& stream = m_pDeflater->stream;
    const auto* pBytes = static_cast<const Bytef*>(p);
    while (n > 0)
    {
        // avail_in is 32 bits wide.
        const std::size_t nPiece = n > 0x40000000 ? 0x40000000 : n;
        stream.next_in = const_cast<Bytef*>(pBytes);
        stream.avail_in = static_cast<uInt>(nPiece);
        // Ends when zlib has taken the whole piece, though it may keep output back until EndEntry.
        // A full buffer is flushed first, so deflate has room at each call.
        while (stream.avail_in > 0)
        {
            if (m_nOutputUsed == m_output.size())
            {
                FlushOutput();
            }
            stream.next_out = m_output.data() + m_nOutputUsed;
            stream.avail_out = static_cast<uInt>(m_output.size() - m_nOutputUsed);
            if (deflate(&stream, Z_NO_FLUSH) == Z_STREAM_ERROR)
            {
                throw CZipException(CZipException::zlibError, m_strPath, "deflate failed");
            }
            // avail_out covered all the free room, so what is left of it gives the new fill: from
            // 40 used of 65536, 100 bytes of output leave 65396, and 65536 - 65396 = 140.
            m_nOutputUsed = m_output.size() - stream.avail_out;
        }
        pBytes += nPiece;
        n -= nPiece;
    }
}

void CZipWriter::EndEntry()
{
    if (m_current.nMethod == kZipMethodDeflated)
    {
        z_stream& stream = m_pDeflater->stream;
        stream.next_in = nullptr;
        stream.avail_in = 0;
        // Z_FINISH is repeated with fresh room until Z_STREAM_END; Z_OK and Z_BUF_ERROR only mean
        // that the output did not fit yet. There is no input to pass, because WriteData returns
        // only once zlib has taken it all.
        for (;;)
        {
            if (m_nOutputUsed == m_output.size())
            {
                FlushOutput();
            }
            stream.next_out = m_output.data() + m_nOutputUsed;
            stream.avail_out = static_cast<uInt>(m_output.size() - m_nOutputUsed);
            const int nResult = deflate(&stream, Z_FINISH);
            m_nOutputUsed = m_output.size() - stream.avail_out;
            if (nResult == Z_STREAM_END)
            {
                break;
            }
            if (nResult != Z_OK && nResult != Z_BUF_ERROR)
            {
                throw CZipException(CZipException::zlibError, m_strPath, "deflate failed");
            }
        }
        m_current.nCompressedSize = stream.total_out;
        m_pDeflater->End();
    }
    if (m_current.nCompressedSize > kMaxClassicSize)
    {
        throw CZipException(CZipException::tooLongData, m_strPath, "the file is too large for the archive");
    }
    if (m_nWritePos == m_current.nLocalHeaderOffset)
    {
        // The header is still in the buffer: complete it there.
        BuildLocalHeaderSizes(m_current, m_output.data() + kZipLocalHeaderCrcOffset);
        FlushOutput();
    }
    else
    {
        // The flush moves m_nWritePos to the entry's end. The 12 bytes then overwrite the CRC-32
        // and the two 32-bit sizes at their place in the header, without moving m_nWritePos.
        FlushOutput();
        unsigned char sizes[12];
        BuildLocalHeaderSizes(m_current, sizes);
        if (!m_pFile->WriteAllAt(sizes, sizeof(sizes), m_current.nLocalHeaderOffset + kZipLocalHeaderCrcOffset))
        {
            ThrowWriteError();
        }
    }
    // Reached only when the writes above succeeded; after an exception, m_nCommitted still marks
    // the entry's start and AbandonEntry can cut back to it.
    m_entries.push_back(m_current);
    m_nCommitted = m_nWritePos;
    m_bInEntry = false;
}

void CZipWriter::AbandonEntry() noexcept
{
    if (!m_bInEntry)
    {
        return;
    }
    m_pDeflater->End();
    m_nOutputUsed = 0;
    m_bInEntry = false;
    if (!m_pFile->Truncate(m_nCommitted))
    {
        // Finish() cuts the file after the end record instead.
        m_bTruncateAtFinish = true;
    }
}

void CZipWriter::Finish(const std::function<void(std::size_t)>& onHeader)
{
    const uint64_t nDirectoryOffset = m_nCommitted;
    m_nWritePos = nDirectoryOffset;
    m_nOutputUsed = 0;
    m_output.Grow(kOutputSize);
    uint64_t nDirectorySize = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        const CZipEntryInfo& entry = m_entries[i];
        const std::size_t nHeaderSize = kZipCentralHeaderSize + entry.strName.size();
        // The buffer is emptied before Grow, so no header waiting in it is affected, and Grow
        // makes room for a header longer than the whole buffer.
        if (m_output.size() - m_nOutputUsed < nHeaderSize)
        {
            FlushOutput();
            m_output.Grow(nHeaderSize);
        }
        unsigned char* p = m_output.data() + m_nOutputUsed;
        BuildCentralHeader(entry, p);
        std::memcpy(p + kZipCentralHeaderSize, entry.strName.data(), entry.strName.size());
        m_nOutputUsed += nHeaderSize;
        nDirectorySize += nHeaderSize;
        if (onHeader)
        {
            onHeader(i + 1);
        }
    }
    if (nDirectoryOffset > kMaxClassicSize || nDirectorySize > kMaxClassicSize)
    {
        throw CZipException(CZipException::tooLongData, m_strPath, "the archive is too large");
    }
    if (m_output.size() - m_nOutputUsed < kZipEndRecordSize)
    {
        FlushOutput();
    }
    BuildEndRecord(static_cast<uint16_t>(m_entries.size()), static_cast<uint32_t>(nDirectorySize),
                   static_cast<uint32_t>(nDirectoryOffset), m_output.data() + m_nOutputUsed);
    m_nOutputUsed += kZipEndRecordSize;
    FlushOutput();
    if (m_bTruncateAtFinish && !m_pFile->Truncate(m_nWritePos))
    {
        ThrowWriteError();
    }
    m_pFile = nullptr;
}

void CZipWriter::FlushOutput()
{
    if (m_nOutputUsed == 0)
    {
        return;
    }
    if (!m_pFile->WriteAllAt(m_output.data(), m_nOutputUsed, m_nWritePos))
    {
        ThrowWriteError();
    }
    m_nWritePos += m_nOutputUsed;
    m_nOutputUsed = 0;
}

void CZipWriter::ThrowWriteError() const
{
    // Takes errno as the failed call left it, so nothing that could change it may run between that
    // failure and this call.
    throw FileExceptionFromErrno(errno, m_strPath, "cannot write the archive");
}
