#include "support/zip_bytes.h"

#include "support/little_endian.h"

#include <gtest/gtest.h>

#include <zlib.h>

uint32_t Crc32Of(std::string_view bytes)
{
    return static_cast<uint32_t>(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                                         static_cast<z_size_t>(bytes.size())));
}

std::string RawDeflate(std::string_view bytes, int nLevel, int nStrategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, nLevel, Z_DEFLATED, -15, 8, nStrategy), Z_OK);
    std::string strOut(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(strOut.data());
    z.avail_out = static_cast<uInt>(strOut.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    strOut.resize(z.total_out);
    deflateEnd(&z);
    return strOut;
}

std::string HandArchive(const std::vector<CHandEntry>& entries, bool bZip64End, uint64_t nBase)
{
    std::string strZip;
    std::string strCentral;
    for (const CHandEntry& e : entries)
    {
        const std::string strStored = !e.strCompressed.empty() ? e.strCompressed
                                      : e.bDeflate             ? RawDeflate(e.strData)
                                                               : e.strData;
        const uint32_t dwCrc = e.crc.value_or(Crc32Of(e.strData));
        const uint64_t nSize = e.nUncompressed.value_or(e.strData.size());
        const uint64_t nOffset = nBase + strZip.size();
        const uint16_t nMethod = e.bDeflate ? 8 : 0;
        const uint32_t dwMarker = 0xFFFFFFFF;

        Put32(strZip, 0x04034b50);
        Put16(strZip, e.bZip64 ? 45 : 20);
        Put16(strZip, 0);
        Put16(strZip, nMethod);
        Put32(strZip, 0x00210000);
        Put32(strZip, dwCrc);
        Put32(strZip, e.bZip64 ? dwMarker : static_cast<uint32_t>(strStored.size()));
        Put32(strZip, e.bZip64 ? dwMarker : static_cast<uint32_t>(nSize));
        Put16(strZip, static_cast<uint32_t>(e.strName.size()));
        Put16(strZip, e.bZip64 ? 20 : 0);
        strZip += e.strName;
        if (e.bZip64)
        {
            Put16(strZip, 1);
            Put16(strZip, 16);
            Put64(strZip, nSize);
            Put64(strZip, strStored.size());
        }
        strZip += strStored;

        Put32(strCentral, 0x02014b50);
        Put16(strCentral, e.nMadeBy);
        Put16(strCentral, e.bZip64 ? 45 : 20);
        Put16(strCentral, 0);
        Put16(strCentral, nMethod);
        Put32(strCentral, 0x00210000);
        Put32(strCentral, dwCrc);
        Put32(strCentral, e.bZip64 ? dwMarker : static_cast<uint32_t>(strStored.size()));
        Put32(strCentral, e.bZip64 ? dwMarker : static_cast<uint32_t>(nSize));
        Put16(strCentral, static_cast<uint32_t>(e.strName.size()));
        Put16(strCentral, e.bZip64 ? 28 : 0);
        Put16(strCentral, 0);
        Put16(strCentral, 0);
        Put16(strCentral, 0);
        Put32(strCentral, e.dwExternal);
        Put32(strCentral, e.bZip64 ? dwMarker : static_cast<uint32_t>(nOffset));
        strCentral += e.strName;
        if (e.bZip64)
        {
            Put16(strCentral, 1);
            Put16(strCentral, 24);
            Put64(strCentral, nSize);
            Put64(strCentral, strStored.size());
            Put64(strCentral, nOffset);
        }
    }
    const uint64_t nCentralOffset = nBase + strZip.size();
    strZip += strCentral;
    if (bZip64End)
    {
        const uint64_t nRecordOffset = nBase + strZip.size();
        Put32(strZip, 0x06064b50);
        Put64(strZip, 44);
        Put16(strZip, 0x0314);
        Put16(strZip, 45);
        Put32(strZip, 0);
        Put32(strZip, 0);
        Put64(strZip, entries.size());
        Put64(strZip, entries.size());
        Put64(strZip, strCentral.size());
        Put64(strZip, nCentralOffset);
        Put32(strZip, 0x07064b50);
        Put32(strZip, 0);
        Put64(strZip, nRecordOffset);
        Put32(strZip, 1);
    }
    Put32(strZip, 0x06054b50);
    Put32(strZip, 0);
    Put16(strZip, bZip64End ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    Put16(strZip, bZip64End ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    Put32(strZip, bZip64End ? 0xFFFFFFFF : static_cast<uint32_t>(strCentral.size()));
    Put32(strZip, bZip64End ? 0xFFFFFFFF : static_cast<uint32_t>(nCentralOffset));
    Put16(strZip, 0);
    return strZip;
}

std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<CHandEntry> hand;
    for (const auto& [strName, strData] : entries)
    {
        CHandEntry& entry = hand.emplace_back(strName, strData);
        entry.nMadeBy = 0x0014;
        entry.dwExternal = 0x81A40020u;
    }
    return HandArchive(hand);
}
