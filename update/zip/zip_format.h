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
constexpr uint32_t kZip64EndRecordSignature = 0x06064b50;
constexpr uint32_t kZip64EndLocatorSignature = 0x07064b50;
constexpr uint32_t kZipDataDescriptorSignature = 0x08074b50;

constexpr std::size_t kZipLocalHeaderSize = 30;
constexpr std::size_t kZipCentralHeaderSize = 46;
constexpr std::size_t kZipEndRecordSize = 22;
// The ZIP64 end record's fixed part (its extensible data follows), and the locator that points to it.
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64EndLocatorSize = 20;

// Offset of the CRC-32 in the local header; the compressed and uncompressed sizes follow it.
constexpr std::size_t kZipLocalHeaderCrcOffset = 14;

// Host MS-DOS, ZIP version 2.0.
constexpr uint16_t kZipVersionMadeBy = 0x0014;
// Host Unix, ZIP version 2.0: the entries of executable files, whose Unix mode readers then take as it stands.
constexpr uint16_t kZipVersionMadeByUnix = 0x0314;
constexpr uint16_t kZipVersionNeeded = 20;

constexpr uint16_t kZipMethodStored = 0;
constexpr uint16_t kZipMethodDeflated = 8;

constexpr uint16_t kZipFlagEncrypted = 0x0001;
// Bits 1 and 2 record the deflate level's class; they change nothing for reading.
constexpr uint16_t kZipFlagDeflateOptions = 0x0006;
// The CRC-32 and sizes follow the data, in a data descriptor; the local header may hold zeros instead.
constexpr uint16_t kZipFlagDataDescriptor = 0x0008;
constexpr uint16_t kZipFlagStrongEncryption = 0x0040;
// The name and comment are UTF-8.
constexpr uint16_t kZipFlagUtf8 = 0x0800;
// Local header values masked, the central directory encrypted.
constexpr uint16_t kZipFlagMaskedHeaders = 0x2000;

// The extra field record of ZIP64 sizes and offsets; in a header, 0xFFFFFFFF (0xFFFF for a disk number) says that
// the field's value is found there.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64Marker16 = 0xFFFF;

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
uint64_t GetLe64(const unsigned char* p);

// Finds the record nId in an extra field area of nSize bytes. False when the area is malformed: a record that
// runs past its end, or nId twice. Otherwise true, with pRecord the record's data (null when absent).
bool FindExtraRecord(const unsigned char* pArea, std::size_t nSize, uint16_t nId, const unsigned char*& pRecord,
                     std::size_t& nRecordSize);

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
// Unix mode derived from them (regular file, readable unless hidden, writable unless read-only). An executable
// file (its owner may execute it: only POSIX systems tell) is readable and executable by all; its entry is made on
// Unix (kZipVersionMadeByUnix), since readers take the mode of another host's entry for its DOS attributes alone.
uint32_t ExternalAttributesOf(uint32_t dwWin32Attributes, bool bExecutable = false);

// The longest a .pack holding one file of nSize bytes under a name of nNameBytes can be: its local header with a
// ZIP64 extra field, the data (stored, or deflated no longer than zlib's bound for any of its settings), a ZIP64 data
// descriptor, its central directory header with a ZIP64 extra field, and the ZIP64 end record, its locator and the
// end record, none with a comment. The pack run writes less; an archive longer than this holds something else.
uint64_t ZipOneFileArchiveBound(uint64_t nSize, std::size_t nNameBytes);
