// The ZIP reader on its own: an entry is handed out up to its declared size and no further, and an archive
// with more entries than 16-bit indices reach is refused on open.

#include "update/zip/zip_reader.h"

#include "support/little_endian.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "update/zip/pack_archive.h"
#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_format.h"

#include <gtest/gtest.h>

#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

void PutLe32At(std::string& bytes, std::size_t nPos, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes.at(nPos + static_cast<std::size_t>(i)) = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
}

uint32_t GetLe32At(const std::string& bytes, std::size_t nPos)
{
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
    {
        n = (n << 8) | static_cast<unsigned char>(bytes.at(nPos + static_cast<std::size_t>(i)));
    }
    return n;
}

// nEntries empty stored entries named e<i>, as the pack mode would write them.
std::string EmptyEntries(std::size_t nEntries)
{
    std::string strZip;
    std::string strCentral;
    for (std::size_t i = 0; i < nEntries; ++i)
    {
        const std::string strName = "e" + std::to_string(i);
        const auto nOffset = static_cast<uint32_t>(strZip.size());
        Put32(strZip, 0x04034b50);
        Put16(strZip, 20);
        Put16(strZip, 0);
        Put16(strZip, 0);
        Put32(strZip, 0x00210000);
        Put32(strZip, 0);
        Put32(strZip, 0);
        Put32(strZip, 0);
        Put16(strZip, static_cast<uint32_t>(strName.size()));
        Put16(strZip, 0);
        strZip += strName;
        Put32(strCentral, 0x02014b50);
        Put16(strCentral, 0x0014);
        Put16(strCentral, 20);
        for (int nField = 0; nField < 3; ++nField)
        {
            Put16(strCentral, 0); // flags, method, then the first half of the time
        }
        Put16(strCentral, 0x0021);
        Put32(strCentral, 0);
        Put32(strCentral, 0);
        Put32(strCentral, 0);
        Put16(strCentral, static_cast<uint32_t>(strName.size()));
        for (int nField = 0; nField < 4; ++nField)
        {
            Put16(strCentral, 0); // extra and comment lengths, disk, internal attributes
        }
        Put32(strCentral, 0);
        Put32(strCentral, nOffset);
        strCentral += strName;
    }
    const auto nCentralOffset = static_cast<uint32_t>(strZip.size());
    strZip += strCentral;
    // The classic end record counts at most 0xFFFF entries: more need the ZIP64 end record.
    const bool bZip64 = nEntries > 0xFFFF;
    if (bZip64)
    {
        const auto nRecordOffset = static_cast<uint32_t>(strZip.size());
        Put32(strZip, 0x06064b50);
        Put32(strZip, 44);
        Put32(strZip, 0);
        Put16(strZip, 45);
        Put16(strZip, 45);
        Put32(strZip, 0);
        Put32(strZip, 0);
        for (int nCount = 0; nCount < 2; ++nCount)
        {
            Put32(strZip, static_cast<uint32_t>(nEntries));
            Put32(strZip, 0);
        }
        Put32(strZip, static_cast<uint32_t>(strCentral.size()));
        Put32(strZip, 0);
        Put32(strZip, nCentralOffset);
        Put32(strZip, 0);
        Put32(strZip, 0x07064b50);
        Put32(strZip, 0);
        Put32(strZip, nRecordOffset);
        Put32(strZip, 0);
        Put32(strZip, 1);
    }
    Put32(strZip, 0x06054b50);
    Put32(strZip, 0);
    Put16(strZip, bZip64 ? 0xFFFF : static_cast<uint32_t>(nEntries));
    Put16(strZip, bZip64 ? 0xFFFF : static_cast<uint32_t>(nEntries));
    Put32(strZip, static_cast<uint32_t>(strCentral.size()));
    Put32(strZip, nCentralOffset);
    Put16(strZip, 0);
    return strZip;
}

// Every archive the pack run writes fits ZipOneFileArchiveBound of its file's size and name, and the bound leaves
// little beyond what incompressible data needs: a mirror's body longer than it is refused with little to spare.
TEST(ZipReaderTest, AnArchiveOfOneFileFitsTheBoundOfItsSizeAndName)
{
    TempDir dir;
    struct Case
    {
        std::string strName;
        std::string strData;
    };
    for (const Case& c : {Case{"e", ""}, Case{"four.bin", "abcd"}, Case{"five.bin", "abcde"},
                          Case{"data/random.bin", RandomBytes(1000, 1)}, Case{"text.txt", std::string(200000, 'a')},
                          Case{"data/maps/" + std::string(200, 'm') + ".bin", RandomBytes(1u << 20, 2)},
                          Case{"Gr\xC3\xBC\xC3\x9F"
                               "e.bin",
                               RandomBytes(70000, 3)}})
    {
        SCOPED_TRACE(c.strName);
        WriteFile(dir / "source", c.strData);
        {
            CZipFile file;
            ASSERT_TRUE(file.Open((dir / "a.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
            CPackArchive pack;
            pack.CreateOnFile(file);
            ASSERT_TRUE(pack.AddFile((dir / "source").string(), c.strName));
            pack.Close();
        }
        const uint64_t nArchive = fs::file_size(dir / "a.pack");
        const uint64_t nBound = ZipOneFileArchiveBound(c.strData.size(), c.strName.size());
        EXPECT_LE(nArchive, nBound);
        EXPECT_LE(nBound, c.strData.size() + c.strData.size() / 6 + 300 + 2 * c.strName.size()) << nArchive;
    }
}

TEST(ZipReaderTest, AnEntryIsHandedOutUpToItsDeclaredSizeAndNoFurther)
{
    TempDir dir;
    const std::string strData(200000, 'a');
    WriteFile(dir / "a.txt", strData);
    {
        CZipFile file;
        ASSERT_TRUE(file.Open((dir / "a.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        ASSERT_TRUE(pack.AddFile((dir / "a.txt").string(), "a.txt"));
        pack.Close();
    }
    // Both headers declare the first 1,000 bytes, with their CRC-32: only the data says there is more.
    std::string bytes = ReadFile(dir / "a.pack");
    const std::size_t nCentral = GetLe32At(bytes, bytes.size() - 6);
    const auto dwCrc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(strData.data()), 1000));
    PutLe32At(bytes, 14, dwCrc);
    PutLe32At(bytes, 22, 1000);
    PutLe32At(bytes, nCentral + 16, dwCrc);
    PutLe32At(bytes, nCentral + 24, 1000);

    CZipReader reader;
    reader.OpenMemory("a.pack", bytes);
    ASSERT_EQ(reader.Entries().size(), 1u);
    reader.OpenEntry(0);
    std::vector<char> buffer(65536);
    std::size_t nTotal = 0;
    try
    {
        for (std::size_t n; (n = reader.ReadEntry(buffer.data(), buffer.size())) != 0;)
        {
            nTotal += n;
            ASSERT_LE(nTotal, 1000u) << "handed out past the declared size";
        }
        reader.CloseEntry();
        ADD_FAILURE() << "read to its end";
    }
    catch (const CZipException& e)
    {
        EXPECT_EQ(e.m_iCause, CZipException::badZipFile) << e.what();
    }
    EXPECT_EQ(nTotal, 1000u);
}

TEST(ZipReaderTest, MoreEntriesThanSixteenBitIndicesReachAreRefused)
{
    CZipReader reader;
    reader.OpenMemory("most.zip", EmptyEntries(0xFFFF));
    ASSERT_EQ(reader.Entries().size(), 0xFFFFu);
    EXPECT_EQ(reader.Entries().back().strName, "e65534");
    reader.OpenEntry(0xFFFE);
    char c = 0;
    EXPECT_EQ(reader.ReadEntry(&c, 1), 0u);
    reader.CloseEntry();

    try
    {
        reader.OpenMemory("too_many.zip", EmptyEntries(0x10000));
        ADD_FAILURE() << "opened";
    }
    catch (const CZipException& e)
    {
        EXPECT_EQ(e.m_iCause, CZipException::badZipFile) << e.what();
        // Refused for its count, not for a fault in the ZIP64 end record that carries it.
        EXPECT_NE(std::string(e.what()).find("more entries than an archive may hold"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(reader.IsOpen());
}

} // namespace
