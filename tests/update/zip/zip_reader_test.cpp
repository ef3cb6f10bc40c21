// The ZIP reader on its own: an entry is handed out up to its declared size and no further, and an archive
// with more entries than 16-bit indices reach is refused on open.

#include "update/zip/zip_reader.h"

#include "support/little_endian.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/zip_bytes.h"
#include "update/zip/pack_archive.h"
#include "update/zip/zip_exceptions.h"
#include "update/zip/zip_format.h"

#include <gtest/gtest.h>

#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

// nEntries empty stored entries named e<i>, as the pack mode would write them.
std::string EmptyEntries(std::size_t nEntries)
{
    std::vector<CHandEntry> entries;
    entries.reserve(nEntries);
    for (std::size_t i = 0; i < nEntries; ++i)
    {
        CHandEntry& entry = entries.emplace_back("e" + std::to_string(i), "");
        entry.nMadeBy = 0x0014;
        entry.dwExternal = 0;
    }
    // The classic end record counts at most 0xFFFF entries: more need the ZIP64 end record.
    return HandArchive(entries, nEntries > 0xFFFF);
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
    const std::size_t nCentral = GetLe(bytes, bytes.size() - 6, 4);
    const auto dwCrc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(strData.data()), 1000));
    PutLe(bytes, 14, dwCrc, 4);
    PutLe(bytes, 22, 1000, 4);
    PutLe(bytes, nCentral + 16, dwCrc, 4);
    PutLe(bytes, nCentral + 24, 1000, 4);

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
