#include "update/zip/zip_format.h"

#include "update/files/native_time.h"
#include "update/files/win_path.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

void PutLe16(unsigned char* p, uint16_t n)
{
    // 0x1234 is written as 34 12.
    p[0] = static_cast<unsigned char>(n & 0xFF);
    p[1] = static_cast<unsigned char>(n >> 8);
}

void PutLe32(unsigned char* p, uint32_t n)
{
    PutLe16(p, static_cast<uint16_t>(n & 0xFFFF));
    PutLe16(p + 2, static_cast<uint16_t>(n >> 16));
}

uint16_t GetLe16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetLe32(const unsigned char* p)
{
    // Widened before the shift, since a high half of 0x8000 or more would not fit a signed int.
    return static_cast<uint32_t>(GetLe16(p)) | (static_cast<uint32_t>(GetLe16(p + 2)) << 16);
}

uint64_t GetLe64(const unsigned char* p)
{
    return static_cast<uint64_t>(GetLe32(p)) | (static_cast<uint64_t>(GetLe32(p + 4)) << 32);
}

bool FindExtraRecord(const unsigned char* pArea, std::size_t nSize, uint16_t nId, const unsigned char*& pRecord,
                     std::size_t& nRecordSize)
{
    pRecord = nullptr;
    nRecordSize = 0;
    std::size_t nPos = 0;
    while (nPos < nSize)
    {
        if (nSize - nPos < 4)
        {
            return false;
        }
        const uint16_t nRecordId = GetLe16(pArea + nPos);
        const std::size_t nLength = GetLe16(pArea + nPos + 2);
        if (nSize - nPos - 4 < nLength)
        {
            return false;
        }
        if (nRecordId == nId)
        {
            if (pRecord != nullptr)
            {
                return false;
            }
            pRecord = pArea + nPos + 4;
            nRecordSize = nLength;
        }
        nPos += 4 + nLength;
    }
    return true;
}

void BuildLocalHeader(const CZipEntryInfo& entry, unsigned char* pOut)
{
    PutLe32(pOut + 0, kZipLocalHeaderSignature);
    PutLe16(pOut + 4, entry.nVersionNeeded);
    PutLe16(pOut + 6, entry.nFlag);
    PutLe16(pOut + 8, entry.nMethod);
    // The time is the low half, so it lands at offset 10 and the date at 12.
    PutLe32(pOut + 10, entry.dwDosDateTime);
    BuildLocalHeaderSizes(entry, pOut + kZipLocalHeaderCrcOffset);
    PutLe16(pOut + 26, static_cast<uint16_t>(entry.strName.size()));
    PutLe16(pOut + 28, 0);
}

// Kept apart from the rest so that these 12 bytes can be written on their own. Only the low 32
// bits of each size are stored, so larger sizes must be refused earlier.
void BuildLocalHeaderSizes(const CZipEntryInfo& entry, unsigned char* pOut)
{
    PutLe32(pOut + 0, entry.dwCrc);
    PutLe32(pOut + 4, static_cast<uint32_t>(entry.nCompressedSize));
    PutLe32(pOut + 8, static_cast<uint32_t>(entry.nUncompressedSize));
}

void BuildCentralHeader(const CZipEntryInfo& entry, unsigned char* pOut)
{
    PutLe32(pOut + 0, kZipCentralHeaderSignature);
    PutLe16(pOut + 4, entry.nVersionMadeBy);
    PutLe16(pOut + 6, entry.nVersionNeeded);
    PutLe16(pOut + 8, entry.nFlag);
    PutLe16(pOut + 10, entry.nMethod);
    PutLe32(pOut + 12, entry.dwDosDateTime);
    PutLe32(pOut + 16, entry.dwCrc);
    PutLe32(pOut + 20, static_cast<uint32_t>(entry.nCompressedSize));
    PutLe32(pOut + 24, static_cast<uint32_t>(entry.nUncompressedSize));
    PutLe16(pOut + 28, static_cast<uint16_t>(entry.strName.size()));
    PutLe16(pOut + 30, 0); // extra field length
    PutLe16(pOut + 32, 0); // file comment length
    PutLe16(pOut + 34, 0); // disk number start
    PutLe16(pOut + 36, 0); // internal attributes
    PutLe32(pOut + 38, entry.dwExternalAttributes);
    PutLe32(pOut + 42, static_cast<uint32_t>(entry.nLocalHeaderOffset));
}

void BuildEndRecord(uint16_t nEntries, uint32_t dwDirectorySize, uint32_t dwDirectoryOffset, unsigned char* pOut)
{
    PutLe32(pOut + 0, kZipEndRecordSignature);
    PutLe16(pOut + 4, 0); // this disk
    PutLe16(pOut + 6, 0); // disk holding the central directory
    // The count for this disk and the total are the same, as the archive is a single volume.
    PutLe16(pOut + 8, nEntries);
    PutLe16(pOut + 10, nEntries);
    PutLe32(pOut + 12, dwDirectorySize);
    PutLe32(pOut + 16, dwDirectoryOffset);
    PutLe16(pOut + 20, 0); // comment length
}

uint32_t ToDosDateTime(std::time_t time)
{
    std::tm local{};
    if (!LocalTime(time, local))
    {
        return 0;
    }
    int nYear = local.tm_year + 1900 - 1980;
    if (nYear < 0)
    {
        nYear = 0;
    }
    if (nYear > 127)
    {
        nYear = 127;
    }
    const uint32_t dwDate = (static_cast<uint32_t>(nYear) << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                            static_cast<uint32_t>(local.tm_mday);
    // A leap second (tm_sec 60) still fits the 5-bit field as 30.
    const uint32_t dwTime = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                            static_cast<uint32_t>(local.tm_sec / 2);
    return (dwDate << 16) | dwTime;
}

namespace
{

// The seconds since 1970 of a broken-down time read as UTC (days from the civil date, proleptic Gregorian).
int64_t UtcSecondsOf(const std::tm& time)
{
    const int64_t nYear = time.tm_year + 1900 - (time.tm_mon < 2 ? 1 : 0);
    const int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const int64_t nYearOfEra = nYear - nEra * 400;
    const int64_t nMonth = time.tm_mon + 1;
    const int64_t nDayOfYear = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + time.tm_mday - 1;
    const int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    const int64_t nDays = nEra * 146097 + nDayOfEra - 719468;
    return nDays * 86400 + time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
}

} // namespace

std::time_t FromDosDateTime(uint32_t dwDosDateTime)
{
    const uint32_t dwDate = dwDosDateTime >> 16;
    const uint32_t dwTime = dwDosDateTime & 0xFFFF;
    std::tm local{};
    local.tm_year = static_cast<int>((dwDate >> 9) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((dwDate >> 5) & 0x0F) - 1;
    local.tm_mday = static_cast<int>(dwDate & 0x1F);
    local.tm_hour = static_cast<int>((dwTime >> 11) & 0x1F);
    local.tm_min = static_cast<int>((dwTime >> 5) & 0x3F);
    local.tm_sec = static_cast<int>((dwTime & 0x1F) * 2);
    local.tm_isdst = -1;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 59)
    {
        return -1;
    }
    // mktime asks the time zone's rules afresh for every call (glibc looks at /etc/localtime again each time),
    // and an archive run unpacks thousands of entries: the offset of each local half hour is worked out once, as
    // time zones change their offset only at an hour or half hour. Within one, mktime's own choice for a time
    // that comes twice (or not at all) as the clocks change is kept for every entry of it.
    const uint32_t dwHalfHour = (dwDosDateTime >> 11) * 2 + (local.tm_min >= 30 ? 1 : 0);
    const int64_t nAsUtc = UtcSecondsOf(local);
    {
        static std::mutex mutex;
        static std::unordered_map<uint32_t, int64_t> offsets;
        std::unique_lock<std::mutex> lock(mutex);
        const auto known = offsets.find(dwHalfHour);
        if (known != offsets.end())
        {
            return static_cast<std::time_t>(nAsUtc - known->second);
        }
        lock.unlock();
        std::tm asked = local;
        const std::time_t time = std::mktime(&asked);
        if (time == -1)
        {
            return -1;
        }
        lock.lock();
        offsets.emplace(dwHalfHour, nAsUtc - static_cast<int64_t>(time));
        return time;
    }
}

uint32_t ExternalAttributesOf(uint32_t dwWin32Attributes, bool bExecutable)
{
    uint32_t dwMode = 0x8000; // regular file
    if ((dwWin32Attributes & kFileAttributeHidden) == 0 || bExecutable)
    {
        dwMode |= 0x124; // r--r--r--
    }
    if ((dwWin32Attributes & kFileAttributeReadOnly) == 0)
    {
        dwMode |= 0x90; // -w--w----
    }
    if (bExecutable)
    {
        dwMode |= 0x49; // --x--x--x
    }
    return (dwMode << 16) | (dwWin32Attributes & 0xFFFF);
}

uint64_t ZipOneFileArchiveBound(uint64_t nSize, std::size_t nNameBytes)
{
    // zlib's deflateBound when it cannot count on its default settings: the larger of its bound for fixed-code
    // blocks and its bound for stored blocks.
    const uint64_t nFixed = nSize + ((nSize + 7) >> 3) + ((nSize + 63) >> 6) + 5;
    const uint64_t nStored = nSize + (nSize >> 5) + (nSize >> 7) + (nSize >> 11) + 7;
    const uint64_t nData = std::max(nFixed, nStored);
    constexpr uint64_t kLocalZip64Extra = 4 + 8 + 8;
    constexpr uint64_t kCentralZip64Extra = 4 + 8 + 8 + 8 + 4;
    constexpr uint64_t kZip64Descriptor = 4 + 4 + 8 + 8;
    constexpr uint64_t kRecords = kZipLocalHeaderSize + kLocalZip64Extra + kZip64Descriptor + kZipCentralHeaderSize +
                                  kCentralZip64Extra + kZip64EndRecordSize + kZip64EndLocatorSize + kZipEndRecordSize;
    return nData + kRecords + 2 * static_cast<uint64_t>(nNameBytes);
}
