#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ZIP archives made byte by byte, for what the pack run would never write: names of any kind, sizes and CRC-32s
// that lie, ZIP64 records, another host's attributes. The tests' one ZIP builder.

// The CRC-32 of bytes (zlib's).
uint32_t Crc32Of(std::string_view bytes);
// bytes as a raw deflate stream (no zlib header), as a ZIP entry holds them.
std::string RawDeflate(std::string_view bytes, int nLevel = 6, int nStrategy = 0 /* Z_DEFAULT_STRATEGY */);

// One entry of an archive made byte by byte; the CRC-32 and sizes are those of its data unless given.
struct CHandEntry
{
    CHandEntry(std::string strName_, std::string strData_, bool bDeflate_ = false, bool bZip64_ = false)
        : strName(std::move(strName_)), strData(std::move(strData_)), bDeflate(bDeflate_), bZip64(bZip64_)
    {
    }

    std::string strName;
    std::string strData;
    bool bDeflate = false;
    bool bZip64 = false; // sizes and offset in ZIP64 extra records, the header fields marked
    std::optional<uint32_t> crc;
    std::optional<uint64_t> nUncompressed;
    std::string strCompressed; // the data as stored; made from strData when empty
    // The central header's "version made by" (its high byte the host: 3 Unix, 0 MS-DOS) and external attributes
    // (Unix mode in the high half, MS-DOS attributes in the low byte).
    uint16_t nMadeBy = 0x0314;
    uint32_t dwExternal = 0x81a40000;
};

// An archive of entries, each header dated 1980-01-01 00:00, whose first byte would lie at nBase of its file
// (the bytes before it are the caller's), with a ZIP64 end record and locator when bZip64End.
std::string HandArchive(const std::vector<CHandEntry>& entries, bool bZip64End = false, uint64_t nBase = 0);

// An archive of stored entries with exactly the names and bytes given, marked as made on MS-DOS (version 0x0014,
// the archive attribute set): for archives a publisher would never make.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries);
