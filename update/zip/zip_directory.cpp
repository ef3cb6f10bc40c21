#include "update/zip/zip_directory.h"

#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{

constexpr std::size_t kReadPiece = 65536;

[[noreturn]] void ThrowBad(const std::string& strPath, const std::string& strWhat)
{
    throw CZipException(CZipException::badZipFile, strPath, strWhat + ": " + strPath);
}

void ReadOrThrow(const CZipSource& source, void* p, std::size_t n, uint64_t nOffset, const std::string& strPath)
{
    if (!source.ReadExactly(p, n, nOffset))
    {
        if (errno != 0)
        {
            throw FileExceptionFromErrno(errno, strPath, "cannot read the archive");
        }
        ThrowBad(strPath, "the archive ends inside a record");
    }
}

// Reads the bytes from nStart to nEnd in order, a piece at a time.
class CSequentialReader
{
public:
    CSequentialReader(const CZipSource& source, uint64_t nStart, uint64_t nEnd, const std::string& strPath)
        : m_source(source), m_strPath(strPath), m_nPos(nStart), m_nEnd(nEnd), m_buffer(kReadPiece)
    {
    }

    // The next n bytes; false when fewer than n are left before the end.
    bool Read(void* p, std::size_t n)
    {
        if (n > m_nEnd - m_nPos)
        {
            return false;
        }
        auto* pOut = static_cast<unsigned char*>(p);
        while (n > 0)
        {
            if (m_nPos >= m_nBufferStart + m_nBufferLength || m_nPos < m_nBufferStart)
            {
                m_nBufferStart = m_nPos;
                m_nBufferLength = static_cast<std::size_t>(std::min<uint64_t>(m_buffer.size(), m_nEnd - m_nPos));
                ReadOrThrow(m_source, m_buffer.data(), m_nBufferLength, m_nBufferStart, m_strPath);
            }
            const std::size_t nOffset = static_cast<std::size_t>(m_nPos - m_nBufferStart);
            const std::size_t nTake = std::min(n, m_nBufferLength - nOffset);
            std::memcpy(pOut, m_buffer.data() + nOffset, nTake);
            pOut += nTake;
            n -= nTake;
            m_nPos += nTake;
        }
        return true;
    }

    uint64_t Position() const { return m_nPos; }

private:
    const CZipSource& m_source;
    const std::string& m_strPath;
    uint64_t m_nPos;
    uint64_t m_nEnd;
    CByteBuffer m_buffer;
    uint64_t m_nBufferStart = 0;
    std::size_t m_nBufferLength = 0;
};

// Where the end records put the central directory.
struct CDirectoryExtent
{
    uint64_t nEntries = 0;
    uint64_t nOffset = 0;
    uint64_t nSize = 0;
    uint64_t nEnd = 0; // where the (ZIP64) end record begins: the directory must end there
};

// Takes the ZIP64 end record that the locator before the end record at nEndOffset points to, if there is one.
// The classic record's fields then either carry the ZIP64 marker or agree with it.
bool ReadZip64End(const CZipSource& source, uint64_t nEndOffset, const unsigned char* pEnd, CDirectoryExtent& extent,
                  const std::string& strPath)
{
    if (nEndOffset < kZip64EndLocatorSize)
    {
        return false;
    }
    const uint64_t nLocatorOffset = nEndOffset - kZip64EndLocatorSize;
    unsigned char locator[kZip64EndLocatorSize];
    ReadOrThrow(source, locator, sizeof(locator), nLocatorOffset, strPath);
    if (GetLe32(locator) != kZip64EndLocatorSignature)
    {
        return false;
    }
    if (GetLe32(locator + 4) != 0 || GetLe32(locator + 16) != 1)
    {
        ThrowBad(strPath, "a multi-disk archive");
    }
    const uint64_t nRecordOffset = GetLe64(locator + 8);
    if (nRecordOffset > nLocatorOffset || nLocatorOffset - nRecordOffset < kZip64EndRecordSize)
    {
        ThrowBad(strPath, "the ZIP64 end record is not where its locator points");
    }
    unsigned char record[kZip64EndRecordSize];
    ReadOrThrow(source, record, sizeof(record), nRecordOffset, strPath);
    // The record's size field counts what follows it; the record must end where the locator begins.
    if (GetLe32(record) != kZip64EndRecordSignature || GetLe64(record + 4) != nLocatorOffset - nRecordOffset - 12)
    {
        ThrowBad(strPath, "the ZIP64 end record is not where its locator points");
    }
    const uint64_t nOnDisk = GetLe64(record + 24);
    const uint64_t nTotal = GetLe64(record + 32);
    if (GetLe32(record + 16) != 0 || GetLe32(record + 20) != 0 || nOnDisk != nTotal)
    {
        ThrowBad(strPath, "a multi-disk archive");
    }
    const uint64_t nSize = GetLe64(record + 40);
    const uint64_t nOffset = GetLe64(record + 48);
    const auto agrees16 = [](uint16_t nClassic, uint64_t nValue)
    { return nClassic == kZip64Marker16 || nClassic == nValue; };
    const auto agrees32 = [](uint32_t dwClassic, uint64_t nValue)
    { return dwClassic == kZip64Marker32 || dwClassic == nValue; };
    if (!agrees16(GetLe16(pEnd + 4), 0) || !agrees16(GetLe16(pEnd + 6), 0))
    {
        ThrowBad(strPath, "a multi-disk archive");
    }
    if (!agrees16(GetLe16(pEnd + 8), nTotal) || !agrees16(GetLe16(pEnd + 10), nTotal) ||
        !agrees32(GetLe32(pEnd + 12), nSize) || !agrees32(GetLe32(pEnd + 16), nOffset))
    {
        ThrowBad(strPath, "the end record and the ZIP64 end record disagree");
    }
    extent.nEntries = nTotal;
    extent.nSize = nSize;
    extent.nOffset = nOffset;
    extent.nEnd = nRecordOffset;
    return true;
}

CDirectoryExtent ReadEndRecords(const CZipSource& source, const std::string& strPath)
{
    const uint64_t nFileSize = source.Size();
    if (nFileSize < kZipEndRecordSize)
    {
        ThrowBad(strPath, "no end of central directory record");
    }
    const std::size_t nTail = static_cast<std::size_t>(std::min<uint64_t>(nFileSize, 0xFFFF + kZipEndRecordSize));
    CByteBuffer tail(nTail);
    ReadOrThrow(source, tail.data(), nTail, nFileSize - nTail, strPath);
    // The last end record whose comment ends exactly at the end of the file: a file cut short anywhere in its
    // last record has none, and neither has one with bytes appended.
    std::size_t nPos = nTail - kZipEndRecordSize + 1;
    bool bFound = false;
    while (nPos-- > 0)
    {
        const unsigned char* p = tail.data() + nPos;
        if (GetLe32(p) == kZipEndRecordSignature && nPos + kZipEndRecordSize + GetLe16(p + 20) == nTail)
        {
            bFound = true;
            break;
        }
    }
    if (!bFound)
    {
        ThrowBad(strPath, "no end of central directory record");
    }
    const unsigned char* pEnd = tail.data() + nPos;
    const uint64_t nEndOffset = nFileSize - nTail + nPos;

    CDirectoryExtent extent;
    if (!ReadZip64End(source, nEndOffset, pEnd, extent, strPath))
    {
        const uint16_t nOnDisk = GetLe16(pEnd + 8);
        const uint16_t nTotal = GetLe16(pEnd + 10);
        if (GetLe16(pEnd + 4) != 0 || GetLe16(pEnd + 6) != 0 || nOnDisk != nTotal)
        {
            ThrowBad(strPath, "a multi-disk archive");
        }
        extent.nEntries = nTotal;
        extent.nSize = GetLe32(pEnd + 12);
        extent.nOffset = GetLe32(pEnd + 16);
        extent.nEnd = nEndOffset;
    }
    if (extent.nOffset > extent.nEnd || extent.nSize != extent.nEnd - extent.nOffset)
    {
        ThrowBad(strPath, "the central directory is not where the end record puts it");
    }
    if (extent.nEntries > kZipMaxEntries)
    {
        ThrowBad(strPath, "more entries than an archive may hold");
    }
    if (extent.nEntries * kZipCentralHeaderSize > extent.nSize)
    {
        ThrowBad(strPath, "the central directory is inconsistent");
    }
    return extent;
}

// The sizes, offset and disk of a central header, completed from its ZIP64 extra record where the header
// carries the marker.
void ApplyZip64(const std::string& strExtra, CZipEntryInfo& entry, uint32_t& dwDisk, const std::string& strPath)
{
    const unsigned char* pRecord = nullptr;
    std::size_t nRecordSize = 0;
    if (!FindExtraRecord(reinterpret_cast<const unsigned char*>(strExtra.data()), strExtra.size(), kZip64ExtraId,
                         pRecord, nRecordSize))
    {
        ThrowBad(strPath, "a malformed extra field");
    }
    std::size_t nPos = 0;
    const auto take64 = [&](uint64_t& nValue)
    {
        if (nValue != kZip64Marker32)
        {
            return;
        }
        if (pRecord == nullptr || nRecordSize - nPos < 8)
        {
            ThrowBad(strPath, "a ZIP64 value is missing from its extra field");
        }
        nValue = GetLe64(pRecord + nPos);
        nPos += 8;
    };
    take64(entry.nUncompressedSize);
    take64(entry.nCompressedSize);
    take64(entry.nLocalHeaderOffset);
    if (dwDisk == kZip64Marker16)
    {
        if (pRecord == nullptr || nRecordSize - nPos < 4)
        {
            ThrowBad(strPath, "a ZIP64 value is missing from its extra field");
        }
        dwDisk = GetLe32(pRecord + nPos);
    }
}

} // namespace

CZipDirectory ReadZipDirectory(const CZipSource& source, const std::string& strPath)
{
    const CDirectoryExtent extent = ReadEndRecords(source, strPath);
    CZipDirectory directory;
    directory.entries.reserve(static_cast<std::size_t>(extent.nEntries));
    CSequentialReader reader(source, extent.nOffset, extent.nEnd, strPath);
    std::string strExtra;
    for (uint64_t i = 0; i < extent.nEntries; ++i)
    {
        unsigned char header[kZipCentralHeaderSize];
        if (!reader.Read(header, sizeof(header)) || GetLe32(header) != kZipCentralHeaderSignature)
        {
            ThrowBad(strPath, "the central directory is inconsistent");
        }
        CZipEntryInfo entry;
        entry.nVersionMadeBy = GetLe16(header + 4);
        entry.nVersionNeeded = GetLe16(header + 6);
        entry.nFlag = GetLe16(header + 8);
        entry.nMethod = GetLe16(header + 10);
        entry.dwDosDateTime = GetLe32(header + 12);
        entry.dwCrc = GetLe32(header + 16);
        entry.nCompressedSize = GetLe32(header + 20);
        entry.nUncompressedSize = GetLe32(header + 24);
        const std::size_t nNameLength = GetLe16(header + 28);
        const std::size_t nExtraLength = GetLe16(header + 30);
        const std::size_t nCommentLength = GetLe16(header + 32);
        uint32_t dwDisk = GetLe16(header + 34);
        entry.dwExternalAttributes = GetLe32(header + 38);
        entry.nLocalHeaderOffset = GetLe32(header + 42);
        entry.strName.resize(nNameLength);
        strExtra.resize(nExtraLength);
        std::string strComment(nCommentLength, '\0');
        if (!reader.Read(entry.strName.data(), nNameLength) || !reader.Read(strExtra.data(), nExtraLength) ||
            !reader.Read(strComment.data(), nCommentLength))
        {
            ThrowBad(strPath, "the central directory is inconsistent");
        }
        ApplyZip64(strExtra, entry, dwDisk, strPath);
        if (dwDisk != 0)
        {
            ThrowBad(strPath, "a multi-disk archive");
        }
        if (entry.nLocalHeaderOffset >= extent.nOffset ||
            extent.nOffset - entry.nLocalHeaderOffset < kZipLocalHeaderSize)
        {
            ThrowBad(strPath, "an entry's local header lies outside the archive's data");
        }
        directory.entries.push_back(std::move(entry));
    }
    if (reader.Position() != extent.nEnd)
    {
        ThrowBad(strPath, "the central directory is inconsistent");
    }

    // Each entry ends where the next local header in the file begins, or at the directory.
    std::vector<uint64_t> offsets;
    offsets.reserve(directory.entries.size());
    for (const CZipEntryInfo& entry : directory.entries)
    {
        offsets.push_back(entry.nLocalHeaderOffset);
    }
    std::sort(offsets.begin(), offsets.end());
    if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
    {
        ThrowBad(strPath, "two entries share one local header");
    }
    directory.limits.reserve(directory.entries.size());
    for (const CZipEntryInfo& entry : directory.entries)
    {
        const auto it = std::upper_bound(offsets.begin(), offsets.end(), entry.nLocalHeaderOffset);
        directory.limits.push_back(it != offsets.end() ? *it : extent.nOffset);
    }
    return directory;
}
