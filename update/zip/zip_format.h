#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// The byte layout of the ZIP records a .pack consists of (PKWARE APPNOTE): local file header, central
// directory header, end of central directory record. All numbers are little-endian.

constexpr uint32_t kZipLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kZipCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kZipEndRecordSignature = 0x06054b50;

constexpr std::size_t kZipLocalHeaderSize = 30;
constexpr std::size_t kZipCentralHeaderSize = 46;
constexpr std::size_t kZipEndRecordSize = 22;

// Offset of the CRC-32 in the local header; the compressed and uncompressed sizes follow it.
constexpr std::size_t kZipLocalHeaderCrcOffset = 14;

// Host MS-DOS, ZIP version 2.0.
constexpr uint16_t kZipVersionMadeBy = 0x0014;
constexpr uint16_t kZipVersionNeeded = 20;

constexpr uint16_t kZipMethodStored = 0;
constexpr uint16_t kZipMethodDeflated = 8;

constexpr uint16_t kZipFlagEncrypted = 0x0001;

// Host system in the high byte of "version made by" for archives written on Unix.
constexpr uint16_t kZipHostUnix = 3;

// One entry as the central directory describes it. The name keeps the archive's '/' separators.
struct CZipEntryInfo
{
    std::string strName;
    uint16_t nVersionMadeBy = kZipVersionMadeBy;
    uint16_t nVersionNeeded = kZipVersionNeeded;
    uint16_t nFlag = 0;
    uint16_t nMethod = kZipMethodStored;
    uint32_t dwDosDateTime = 0; // date in the high 16 bits, time in the low 16 bits
    uint32_t dwCrc = 0;
    uint64_t nCompressedSize = 0;
    uint64_t nUncompressedSize = 0;
    uint32_t dwExternalAttributes = 0;
    uint64_t nLocalHeaderOffset = 0;
};

void PutLe16(unsigned char* p, uint16_t n);
void PutLe32(unsigned char* p, uint32_t n);
uint16_t GetLe16(const unsigned char* p);
uint32_t GetLe32(const unsigned char* p);

// Local header with the entry's CRC-32 and sizes as they stand (zero before the data is written).
// pOut receives kZipLocalHeaderSize bytes; the name follows them.
void BuildLocalHeader(const CZipEntryInfo& entry, unsigned char* pOut);
// The CRC-32 and both sizes as they appear at kZipLocalHeaderCrcOffset of the local header (12 bytes).
void BuildLocalHeaderSizes(const CZipEntryInfo& entry, unsigned char* pOut);
// Central directory header: kZipCentralHeaderSize bytes; the name follows them.
void BuildCentralHeader(const CZipEntryInfo& entry, unsigned char* pOut);
// End of central directory record (kZipEndRecordSize bytes), no comment.
void BuildEndRecord(uint16_t nEntries, uint32_t dwDirectorySize, uint32_t dwDirectoryOffset, unsigned char* pOut);

// A time as MS-DOS date (high 16 bits) and time (low 16 bits) in local time, 2-second resolution. Years up to
// 1980 give year field 0; years past 2107 give the largest year field.
uint32_t ToDosDateTime(std::time_t time);
// The local time a DOS date and time stand for; -1 when it names no valid time.
std::time_t FromDosDateTime(uint32_t dwDosDateTime);

// External attributes of an entry: the Win32 attribute bits in the low 16 bits, and in the high 16 bits the
// Unix mode derived from them (regular file, readable unless hidden, writable unless read-only).
uint32_t ExternalAttributesOf(uint32_t dwWin32Attributes);
