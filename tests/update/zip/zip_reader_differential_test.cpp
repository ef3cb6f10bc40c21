// The ZIP reader against minizip on one corpus: archives written by the pack mode, by Info-ZIP and by Python's
// zipfile, and damaged and hostile ones made from them. Each archive is read whole by both (every entry opened,
// read to its end and closed); they must both accept it with the same names and bytes, or both refuse it. Where
// the reader deliberately decides otherwise, the case names a row of kDifferences, which says why, and the
// reader and minizip must then disagree in that direction (for a bit flip in a field the reader checks and
// minizip does not, minizip may also refuse: the flip may break what both check). Every row is shown by at least
// one case.
//
// minizip is used as its callers must use it: the bytes read must add up to the entry's declared size, since
// unzCloseCurrentFile checks the CRC-32 only when they do.

#include "update/zip/zip_reader.h"

#include "support/little_endian.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/zip_bytes.h"
#include "update/zip/pack_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <unzip.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{

// Builds a corpus of archives in memory and compares what several readers make of each. The
// Add...Cases functions append CCase records with an archive's bytes and the expected EDifference;
// AddDamagedCases reads a file that AddPythonCases leaves behind, so it must run later. The main
// test writes one case at a time to case.zip, gets a COutcome from each reader and takes the
// verdicts to demand from kDifferences. LayoutOf and FieldAt serve the bit flips, mapping a byte
// position to a header field and so to a row.
struct COutcome
{
    // Starts as refused and turns true after the last entry was read, so an early exit counts as a
    // refusal.
    bool bAccepted = false;
    std::vector<std::pair<std::string, std::string>> entries; // name, bytes
    std::string strWhy;                                       // why it was refused
};

// The reader reports trouble by exceptions, so any std::exception from opening, reading or closing
// counts as a refusal of the whole archive.
COutcome ReadWithOurs(const fs::path& archive)
{
    COutcome outcome;
    try
    {
        CZipReader reader;
        reader.Open(archive.string(), archive);
        std::vector<char> buffer(65536);
        for (std::size_t i = 0; i < reader.Entries().size(); ++i)
        {
            reader.OpenEntry(i);
            std::string strBytes;
            // ReadEntry returns 0 at the end of the entry; the buffer has room, so 0 cannot mean
            // that nothing fitted.
            for (std::size_t n; (n = reader.ReadEntry(buffer.data(), buffer.size())) != 0;)
            {
                strBytes.append(buffer.data(), n);
            }
            // Inside the try as well, so whatever CloseEntry objects to refuses the archive.
            reader.CloseEntry();
            outcome.entries.emplace_back(reader.Entries()[i].strName, std::move(strBytes));
        }
        outcome.bAccepted = true;
    }
    catch (const std::exception& e)
    {
        // Entries read before the failure are dropped, as a refused archive has no contents to
        // compare.
        outcome.entries.clear();
        outcome.strWhy = e.what();
    }
    return outcome;
}

// Walks the entries with minizip's calls and turns its result codes into the same kind of outcome.
// Once the archive is open, failures leave the loop with break and not with return, so unzClose
// below runs on each path.
COutcome ReadWithMinizip(const fs::path& archive)
{
    COutcome outcome;
    unzFile zip = unzOpen64(archive.c_str());
    if (zip == nullptr)
    {
        outcome.strWhy = "unzOpen64 failed";
        return outcome;
    }
    // Returns false so that it can stand behind || and on the right of an assignment to bOk; it
    // also drops the entries read so far.
    const auto refuse = [&](const std::string& strWhy)
    {
        outcome.entries.clear();
        outcome.strWhy = strWhy;
        return false;
    };
    unz_global_info64 info{};
    // The counts in info are not used; the call serves as one more check that minizip accepts the
    // archive.
    bool bOk = unzGetGlobalInfo64(zip, &info) == UNZ_OK || refuse("unzGetGlobalInfo64 failed");
    // A name has at most 65535 bytes, as its length field has 16 bits, so it fits together with a
    // terminating zero.
    std::vector<char> name(65536);
    std::vector<char> buffer(65536);
    // The end of the list is the one result that stops the walk normally; any other code but
    // UNZ_OK enters the body and is refused there.
    for (int nResult = unzGoToFirstFile(zip); bOk && nResult != UNZ_END_OF_LIST_OF_FILE; nResult = unzGoToNextFile(zip))
    {
        unz_file_info64 file{};
        if (nResult != UNZ_OK || unzGetCurrentFileInfo64(zip, &file, name.data(), static_cast<uLong>(name.size()),
                                                         nullptr, 0, nullptr, 0) != UNZ_OK)
        {
            bOk = refuse("cannot go to the entry");
            break;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK)
        {
            bOk = refuse("unzOpenCurrentFile failed");
            break;
        }
        std::string strBytes;
        int nRead = 0;
        // Positive results are byte counts, 0 is the end of the entry, and negative ones are
        // errors, which are judged after the close.
        while ((nRead = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        {
            strBytes.append(buffer.data(), static_cast<std::size_t>(nRead));
        }
        // Called after a read error too, since it frees the state of the open entry. It returns
        // UNZ_CRCERROR when the entry was read in full and the checksum does not match.
        const int nClose = unzCloseCurrentFile(zip);
        // Data that end early can pass without a negative count or a close error, so the size is
        // compared as a third condition.
        if (nRead < 0 || nClose != UNZ_OK || strBytes.size() != file.uncompressed_size)
        {
            bOk = refuse(nRead < 0          ? "unzReadCurrentFile failed"
                         : nClose != UNZ_OK ? "unzCloseCurrentFile failed"
                                            : "shorter than declared");
            break;
        }
        // The name is built with its length from the header, so a zero byte inside it is kept.
        outcome.entries.emplace_back(std::string(name.data(), file.size_filename), std::move(strBytes));
    }
    unzClose(zip);
    outcome.bAccepted = bOk;
    return outcome;
}

// Python's zipfile, the third opinion where the reader accepts what minizip refuses.
COutcome ReadWithPython(const fs::path& archive)
{
    COutcome outcome;
    const fs::path script = fs::path(VARNHOLT_SOURCE_DIR) / "tests" / "update" / "zip" / "read_with_python.py";
    std::string strOutput;
    // A non-zero exit code is a refusal, and whatever the script printed becomes the reason. The
    // quotes keep paths with spaces in one piece.
    if (RunTool("python3 '" + script.string() + "' '" + archive.string() + "'", &strOutput) != 0)
    {
        outcome.strWhy = strOutput;
        return outcome;
    }
    // The output is a run of records without a count: name length in 4 bytes, name, data length in
    // 8 bytes, data, with the lengths in little-endian order. An entry a.txt with 2 bytes of data
    // takes 4 + 5 + 8 + 2 = 19 bytes. No output at all means an accepted archive without entries.
    for (std::size_t nPos = 0; nPos < strOutput.size();)
    {
        const auto nName = static_cast<std::size_t>(GetLe(strOutput, nPos, 4));
        std::string strName = strOutput.substr(nPos + 4, nName);
        nPos += 4 + nName;
        const auto nData = static_cast<std::size_t>(GetLe(strOutput, nPos, 8));
        outcome.entries.emplace_back(std::move(strName), strOutput.substr(nPos + 8, nData));
        nPos += 8 + nData;
    }
    outcome.bAccepted = true;
    return outcome;
}

// Where the reader and minizip part, on purpose.
enum class EDifference
{
    // Both readers must agree. This value has no row in kDifferences; the others have one each.
    none,
    trailingBytes,
    leadingBytes,
    sharedLocalHeader,
    overlappingData,
    longerThanDeclared,
    streamNotEndingWithData,
    truncatedEndRecord,
    encryptedFlag,
    endRecordsDisagree,
    zip64MinizipMisreads,
    descriptorDisagrees,
    localNameDisagrees,
    localFlagsDisagree,
    unknownFlags,
    directoryNotItsHeaders,
    centralDiskNumber,
    emptyArchive,
};

struct CDifference
{
    EDifference id;
    // True also calls for a third opinion: the test then has Python read the archive and compares
    // the entries.
    bool bOursAccepts; // false: the reader refuses what minizip accepts
    // Goes into the message when a case of this row fails or when no case shows it.
    const char* szWhat;
    const char* szWhy;
};

// Rows are found by id, so their order is free. A new row needs a case in the corpus on which the
// two readers really disagree, or the test fails at its end. In two rows, zip64MinizipMisreads and
// emptyArchive, the reader accepts what minizip refuses; in the others the reader is the stricter
// one.
const CDifference kDifferences[] = {
    {EDifference::trailingBytes, false, "bytes after the end record (or a comment length short of them)",
     "a download resumed wrongly or a mirror appending to a file: nothing may follow an archive (limit 0 bytes)"},
    {EDifference::leadingBytes, false, "bytes before the archive with the offsets left as they were",
     "offsets are absolute in every archive the pack mode writes; minizip shifts them by what it finds"},
    {EDifference::sharedLocalHeader, false, "two central headers naming one local header",
     "overlapping entries (one datum extracted twice, the overlap bomb)"},
    {EDifference::overlappingData, false, "an entry whose data runs into the next record (local header or directory)",
     "overlapping entries: each byte belongs to at most one entry; minizip reads on into the next record"},
    {EDifference::longerThanDeclared, false, "deflate data that inflates past the declared size",
     "an entry is never read past its size; minizip stops there without looking further"},
    {EDifference::streamNotEndingWithData, false,
     "a deflate stream that does not end exactly with the compressed data (ends before it, or is cut off "
     "after the declared bytes)",
     "the compressed size must be the stream's; minizip stops at the declared size and never looks at the end"},
    {EDifference::truncatedEndRecord, false, "an end record whose last bytes are missing",
     "a download cut short; minizip reads past the end of the file as if the bytes were there"},
    {EDifference::encryptedFlag, false, "an entry flagged encrypted (bit 0) whose bytes are not",
     "the reader has no password; minizip without one reads the bytes as they are"},
    {EDifference::endRecordsDisagree, false, "an end record whose values contradict the ZIP64 end record",
     "one archive, one directory; minizip takes the ZIP64 values and ignores the rest"},
    {EDifference::zip64MinizipMisreads, true,
     "ZIP64 extra records as Info-ZIP's -fz writes them, and ZIP64 local and central records together",
     "minizip 1.1 refuses them; Python's zipfile reads them with the same bytes as the reader (checked here), "
     "and so does unzip -t"},
    {EDifference::descriptorDisagrees, false, "a data descriptor that disagrees with the central directory",
     "minizip never reads data descriptors"},
    {EDifference::localNameDisagrees, false, "a local header naming another file than the central directory",
     "the name decides where a file lands; minizip compares only the lengths"},
    {EDifference::localFlagsDisagree, false, "local header flags other than the central directory's",
     "minizip does not compare them"},
    {EDifference::unknownFlags, false, "general purpose flags the reader does not know (bit 4 and up, but UTF-8)",
     "what the flag asks for is not done; minizip ignores them"},
    {EDifference::directoryNotItsHeaders, false,
     "a central directory that is not exactly the headers the end record counts",
     "a header left out of the count, or a header's lengths running past the directory; minizip reads as many "
     "headers as counted and stops"},
    {EDifference::centralDiskNumber, false, "a central header whose entry starts on another disk",
     "only single-disk archives; minizip does not look at the field"},
    {EDifference::emptyArchive, true, "an archive without entries (the end record alone)",
     "the pack mode writes it for an empty folder; minizip 1.1 cannot open an archive whose end record starts "
     "the file (unzip and Python's zipfile read it)"},
};

// The id must have a row: for none, find_if would return the end of the table, which may not be
// dereferenced. The test therefore handles none before it asks.
const CDifference& DifferenceOf(EDifference id)
{
    return *std::find_if(std::begin(kDifferences), std::end(kDifferences),
                         [id](const CDifference& d) { return d.id == id; });
}

struct CCase
{
    std::string strLabel;
    std::string strBytes;
    EDifference difference = EDifference::none;
    bool bMinizipMayRefuse = false; // a flip in a field both look at in part
};

// Offsets in a one-entry archive without extra fields, as the pack mode writes it.
struct CLayout
{
    // Positions count from the start of the file. The local header lies at 0 and needs no member.
    std::size_t nNameLength = 0, nData = 0, nCentral = 0, nEnd = 0;
};

// Counts back 22 bytes for the end record, so the archive must have no comment; the directory
// offset then stands at 16 of that record. A name of 9 bytes such as small.txt puts the data at
// 39.
CLayout LayoutOf(const std::string& bytes)
{
    CLayout layout;
    layout.nEnd = bytes.size() - 22;
    layout.nCentral = static_cast<std::size_t>(GetLe(bytes, layout.nEnd + 16, 4));
    layout.nNameLength = static_cast<std::size_t>(GetLe(bytes, 26, 2));
    layout.nData = 30 + layout.nNameLength;
    return layout;
}

// The header field a byte of a one-entry archive belongs to, and what flipping a bit of it is expected to show.
struct CField
{
    std::string strName;
    EDifference difference = EDifference::none;
};

// Picks a table by region and in it the last row that does not start past the offset. Byte 17 of a
// central header lies between the starts 16 and 20, so it belongs to the central crc.
CField FieldAt(const CLayout& l, std::size_t nPos)
{
    struct CRange
    {
        std::size_t nStart;
        const char* szName;
        EDifference difference;
    };
    // Rows must begin at 0 and ascend by start, as the search below relies on both. Where a row
    // says none, a flipped bit must bring the same verdict from both readers, whichever it is.
    static const CRange local[] = {
        {0, "local signature", EDifference::none},
        {4, "local version needed", EDifference::none},
        {6, "local flags", EDifference::localFlagsDisagree},
        {8, "local method", EDifference::none},
        {10, "local time", EDifference::none},
        {14, "local crc", EDifference::none},
        {18, "local compressed size", EDifference::none},
        {22, "local size", EDifference::none},
        {26, "local name length", EDifference::none},
        {28, "local extra length", EDifference::none},
        {30, "local name", EDifference::localNameDisagrees},
    };
    // Flags and name carry the same differences as in the local table, because a flip on either
    // side makes the two headers disagree. A changed extra or comment length makes the header run
    // past its directory.
    static const CRange central[] = {
        {0, "central signature", EDifference::none},
        {4, "central version made by", EDifference::none},
        {6, "central version needed", EDifference::none},
        {8, "central flags", EDifference::localFlagsDisagree},
        {10, "central method", EDifference::none},
        {12, "central time", EDifference::none},
        {16, "central crc", EDifference::none},
        {20, "central compressed size", EDifference::none},
        {24, "central size", EDifference::none},
        {28, "central name length", EDifference::none},
        {30, "central extra length", EDifference::directoryNotItsHeaders},
        {32, "central comment length", EDifference::directoryNotItsHeaders},
        {34, "central disk number", EDifference::centralDiskNumber},
        {36, "central internal attributes", EDifference::none},
        {38, "central external attributes", EDifference::none},
        {42, "central offset", EDifference::none},
        {46, "central name", EDifference::localNameDisagrees},
    };
    // The archive has no comment, so a flip in the comment length leaves it out of step with the
    // bytes after the record, which falls under trailingBytes.
    static const CRange end[] = {
        {0, "end signature", EDifference::none},         {4, "end disk", EDifference::none},
        {6, "end directory disk", EDifference::none},    {8, "end entries on disk", EDifference::none},
        {10, "end entries", EDifference::none},          {12, "end directory size", EDifference::none},
        {16, "end directory offset", EDifference::none}, {20, "end comment length", EDifference::trailingBytes},
    };
    const auto find = [](const auto& ranges, std::size_t nOffset)
    {
        // The first row starts at 0 and thus matches any offset, so there is a result in every
        // case.
        const CRange* pFound = &ranges[0];
        for (const CRange& r : ranges)
        {
            if (r.nStart <= nOffset)
            {
                pFound = &r;
            }
        }
        return CField{pFound->szName, pFound->difference};
    };
    if (nPos < l.nData)
    {
        return find(local, nPos);
    }
    // Tested before the directory: a byte of the end record also lies past nCentral and would be
    // taken for part of the central name.
    if (nPos >= l.nEnd)
    {
        return find(end, nPos - l.nEnd);
    }
    if (nPos >= l.nCentral)
    {
        return find(central, nPos - l.nCentral);
    }
    return CField{"data", EDifference::none};
}

// The pack mode's own archives: a client published as the publisher does it.
void AddPackModeCases(const fs::path& folder, std::vector<CCase>& cases)
{
    // The sizes cover the edges: an empty file, 4 and 5 bytes around the switch from stored to
    // deflated, and 300000 bytes, which take several rounds of the readers' 65536-byte buffers.
    const ClientFileMap client = {
        {"Kelvorn.ini", "[game]\nname=Kelvorn\n"},
        {"system/readme.txt", std::string(5000, 'r') + "Welcome to Varnholt.\n"},
        {"system/kelvorn.exe", RandomBytes(200000, 3) + std::string(100000, '\0')},
        {"empty.txt", ""},
        {"data/four.bin", "1234"},
        {"data/five.bin", "12345"},
    };
    ASSERT_TRUE(PublishClient(folder, client));
    for (const auto& [strName, strBytes] : client)
    {
        cases.push_back({"pack mode: " + strName, ReadFile(folder / (strName + ".pack"))});
    }
}

void AddInfoZipCases(const fs::path& folder, std::vector<CCase>& cases)
{
    // Lies one level below folder, so that ../out.zip is written outside the tree being zipped.
    const fs::path content = folder / "content";
    WriteFile(content / "readme.txt", std::string(100000, 'r') + "end");
    WriteFile(content / "bin" / "data.bin", RandomBytes(300000, 8));
    WriteFile(content / "sub" / "deeper" / "tiny.txt", "abc");
    WriteFile(content / "zero.txt", "");
    // Brings an entry for a folder into the archive, with a name but no data.
    fs::create_directories(content / "empty");
    const std::string strIn = "cd '" + content.string() + "' && ";
    // -X leaves out extra file attributes, -0 stores and -fz forces ZIP64 records. Writing to a
    // pipe keeps zip from seeking back to fill in the sizes, so it adds data descriptors. The
    // encrypted archive names no difference: neither reader is given the password, so both must
    // judge it alike.
    const struct
    {
        const char* szLabel;
        std::string strCommand;
        EDifference difference = EDifference::none;
    } variants[] = {
        {"deflated", "zip -q -X -r ../out.zip ."},
        {"stored", "zip -q -X -r -0 ../out.zip ."},
        {"streamed (data descriptors)", "zip -q -X -r - . | cat > ../out.zip"},
        {"ZIP64 forced", "zip -q -X -r -fz ../out.zip .", EDifference::zip64MinizipMisreads},
        {"ZIP64 forced, streamed", "zip -q -X -r -fz - . | cat > ../out.zip"},
        {"comment", "zip -q -X -r ../out.zip . && echo 'the comment' | zip -q -z ../out.zip"},
        {"encrypted", "zip -q -X -r -P secret ../out.zip ."},
    };
    for (const auto& v : variants)
    {
        // zip updates an archive that already exists, so entries of the variant before would
        // otherwise stay in it.
        fs::remove(folder / "out.zip");
        std::string strOutput;
        ASSERT_EQ(RunTool(strIn + v.strCommand, &strOutput), 0) << v.szLabel << ": " << strOutput;
        cases.push_back({std::string("Info-ZIP: ") + v.szLabel, ReadFile(folder / "out.zip"), v.difference});
    }
}

void AddPythonCases(const fs::path& folder, std::vector<CCase>& cases)
{
    const fs::path script = fs::path(VARNHOLT_SOURCE_DIR) / "tests" / "update" / "zip" / "make_python_archives.py";
    // The whole folder is listed below, so it must hold nothing but what the script writes.
    fs::create_directories(folder);
    std::string strOutput;
    ASSERT_EQ(RunTool("python3 '" + script.string() + "' '" + folder.string() + "'", &strOutput), 0) << strOutput;
    std::vector<fs::path> archives;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        archives.push_back(entry.path());
    }
    // directory_iterator promises no order; sorting gives the cases the same sequence on each run.
    std::sort(archives.begin(), archives.end());
    // Guards against a script that succeeds but writes few archives or none, which would shrink
    // the corpus unnoticed.
    ASSERT_GE(archives.size(), 10u);
    for (const fs::path& archive : archives)
    {
        // This one file falls under a row; the others must get the same verdict from both readers.
        const bool bEmpty = archive.filename() == "py_empty.zip";
        cases.push_back({"Python: " + archive.filename().string(), ReadFile(archive),
                         bEmpty ? EDifference::emptyArchive : EDifference::none});
    }
}

// Damage of every kind to the pack mode's archives, and hostile archives made by hand.
void AddDamagedCases(const fs::path& folder, std::vector<CCase>& cases)
{
    WriteFile(folder / "small.txt", "Welcome to Varnholt, a small text that deflates a little. Welcome!\n");
    WriteFile(folder / "big.bin", RandomBytes(3000, 11) + std::string(20000, 'v'));
    // Level -1 deflates the small file and level 0 stores the big one, which gives a base for
    // damage to either method.
    for (const auto& [szSource, nLevel] : {std::pair{"small.txt", -1}, std::pair{"big.bin", 0}})
    {
        CZipFile file;
        ASSERT_TRUE(file.Open((folder / (std::string(szSource) + ".pack")).string(),
                              CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        ASSERT_TRUE(pack.AddFile((folder / szSource).string(), szSource, nLevel));
        pack.Close();
    }
    {
        CZipFile file;
        ASSERT_TRUE(file.Open((folder / "nothing.pack").string(), CZipFile::modeCreate | CZipFile::modeWrite, nullptr));
        CPackArchive pack;
        pack.CreateOnFile(file);
        // Closed without an entry, so the file consists of the 22-byte end record.
        pack.Close();
    }
    // Its small size matters, because the loops below make an archive for each length it can be
    // cut to and for each bit of its headers.
    const std::string small = ReadFile(folder / "small.txt.pack");
    const std::string stored = ReadFile(folder / "big.bin.pack");
    // Describes small alone; stored has a name of another length and needs a layout of its own.
    const CLayout l = LayoutOf(small);
    cases.push_back({"pack mode: no entries", ReadFile(folder / "nothing.pack"), EDifference::emptyArchive});

    // Every length it could be cut to.
    for (std::size_t n = 0; n < small.size(); ++n)
    {
        // minizip takes an end record with up to its last 4 bytes (the comment length and half the directory
        // offset) missing.
        cases.push_back({"cut to " + std::to_string(n) + " bytes", small.substr(0, n),
                         n + 4 >= small.size() ? EDifference::truncatedEndRecord : EDifference::none});
    }
    // Cuts in the middle of the file, before the whole end record and before its last byte.
    // minizip still takes the last of these, so that one alone names a row.
    for (std::size_t n : {stored.size() / 2, stored.size() - 22, stored.size() - 1})
    {
        cases.push_back({"stored, cut to " + std::to_string(n) + " bytes", stored.substr(0, n),
                         n + 1 == stored.size() ? EDifference::truncatedEndRecord : EDifference::none});
    }
    // Every bit of every header byte, and some of the data.
    for (std::size_t nPos = 0; nPos < small.size(); ++nPos)
    {
        CField field = FieldAt(l, nPos);
        // Each data byte costs 8 archives, so one in seven is taken. Offset 0 is among them, which
        // the case of the final block bit needs.
        if (field.strName == "data" && (nPos - l.nData) % 7 != 0)
        {
            continue;
        }
        for (int nBit = 0; nBit < 8; ++nBit)
        {
            std::string bytes = small;
            bytes[nPos] = static_cast<char>(bytes[nPos] ^ (1 << nBit));
            // Bit 0 of a deflate stream's first byte marks the last block. Cleared, it makes a
            // decoder look for another block after the data, while minizip stops once the declared
            // size is reached.
            if (nPos == l.nData && nBit == 0)
            {
                // The first block's final bit: the stream goes on past its data.
                field = {"data, final block bit", EDifference::streamNotEndingWithData};
            }
            else if (field.strName.rfind("data", 0) == 0)
            {
                // Bits 1 to 7 of the first data byte still find the name and row set for bit 0, so
                // both are put back; the prefix search matches the longer name too.
                field = {"data", EDifference::none};
            }
            // The last member is true for flips that name a row: the reader must decide as the row
            // says, while minizip may go either way.
            cases.push_back(
                {"bit " + std::to_string(nBit) + " of byte " + std::to_string(nPos) + " (" + field.strName + ")", bytes,
                 field.difference, field.difference != EDifference::none});
        }
    }

    // Takes the archive by value, so the patch works on a copy, and small and stored stay as they
    // are for the cases that follow.
    const auto patched = [](std::string bytes, const std::function<void(std::string&)>& patch)
    {
        patch(bytes);
        return bytes;
    };
    // Writes one value into the local header and its central twin, so the two agree and the damage
    // has to be noticed elsewhere. nCentral counts from the start of the central header. The
    // positions come from small's layout, so it suits just that archive, with no bytes inserted
    // before.
    const auto both = [&l](std::string& b, std::size_t nLocal, std::size_t nCentral, uint64_t n, int nWidth)
    {
        PutLe(b, nLocal, n, nWidth);
        PutLe(b, l.nCentral + nCentral, n, nWidth);
    };
    // Flips bit 16 of the checksum in both copies, which leaves the data as the one thing that
    // contradicts it.
    cases.push_back({"wrong CRC-32 in both headers",
                     patched(small, [&](std::string& b) { both(b, 14, 16, GetLe(b, 14, 4) ^ 0x10000, 4); })});
    // One below, one above and far above the true size. The headers agree with each other, and no
    // row excuses different verdicts.
    for (int nDelta : {-1, 1, 1000})
    {
        cases.push_back({"size " + std::to_string(nDelta) + " in both headers",
                         patched(small, [&](std::string& b) { both(b, 22, 24, GetLe(b, 22, 4) + nDelta, 4); })});
    }
    // One byte less leaves the end-of-block code out; one more runs into the directory.
    const struct
    {
        int nDelta;
        EDifference difference;
    } compressedDeltas[] = {
        {-1, EDifference::streamNotEndingWithData}, {1, EDifference::overlappingData}, {1000, EDifference::none}};
    // With 1000 more the data would end past the end of this small file, which does not depend on
    // how closely a reader looks at the stream; that entry therefore names no row.
    for (const auto& d : compressedDeltas)
    {
        cases.push_back({"compressed size " + std::to_string(d.nDelta) + " in both headers",
                         patched(small, [&](std::string& b) { both(b, 18, 20, GetLe(b, 18, 4) + d.nDelta, 4); }),
                         d.difference});
    }
    // 12 stands for bzip2 in the ZIP format, while the data remain a deflate stream.
    cases.push_back({"method 12 in both headers", patched(small, [&](std::string& b) { both(b, 8, 10, 12, 2); })});
    // The flag field was 0, so writing 1 sets just bit 0; in the next two cases 0x10 is bit 4 and
    // 0x800 is bit 11.
    cases.push_back({"encrypted in both headers", patched(small, [&](std::string& b) { both(b, 6, 8, 1, 2); }),
                     EDifference::encryptedFlag});
    cases.push_back({"flag bit 4 in both headers", patched(small, [&](std::string& b) { both(b, 6, 8, 0x10, 2); }),
                     EDifference::unknownFlags});
    // The name is plain ASCII and reads the same with or without the flag, so no difference is
    // allowed here.
    cases.push_back({"UTF-8 flag in both headers", patched(small, [&](std::string& b) { both(b, 6, 8, 0x800, 2); })});
    cases.push_back({"stored entry with a compressed size of its own",
                     patched(stored,
                             [&](std::string& b)
                             {
                                 // Worked out from b, because l belongs to the other archive. The
                                 // compressed size drops by one while the uncompressed size stays,
                                 // although the two are equal in a stored entry.
                                 const CLayout s = LayoutOf(b);
                                 PutLe(b, 18, GetLe(b, 18, 4) - 1, 4);
                                 PutLe(b, s.nCentral + 20, GetLe(b, s.nCentral + 20, 4) - 1, 4);
                             })});
    cases.push_back({"one byte appended", small + "x", EDifference::trailingBytes});
    // The record at the very end is complete, so nothing trails it; instead the first end record
    // now lies between the directory and the last one. No row covers this, so both readers must
    // judge it alike.
    cases.push_back({"an end record appended", small + small.substr(l.nEnd)});
    // 100 bytes in front move the records but not the offsets stored in them.
    cases.push_back({"a stub before the archive", std::string(100, 'M') + small, EDifference::leadingBytes});
    cases.push_back({"the directory named twice",
                     patched(small,
                             [&](std::string& b)
                             {
                                 // The header with its name, 46 + 9 = 55 bytes. The copy goes in
                                 // behind the original, so the directory offset stays right, and
                                 // just the counts and the size need patching.
                                 const std::string strHeader = b.substr(l.nCentral, l.nEnd - l.nCentral);
                                 b.insert(l.nEnd, strHeader);
                                 // Counted from the end after the insertion: 14, 12 and 10 bytes
                                 // before it stand the entries on this disk, the entries in total
                                 // and the directory size, which becomes 110.
                                 PutLe(b, b.size() - 14, 2, 2);
                                 PutLe(b, b.size() - 12, 2, 2);
                                 PutLe(b, b.size() - 10, 2 * strHeader.size(), 4);
                             }),
                     EDifference::sharedLocalHeader});
    cases.push_back({"a second header the count leaves out",
                     patched(small,
                             [&](std::string& b)
                             {
                                 const std::string strHeader = b.substr(l.nCentral, l.nEnd - l.nCentral);
                                 b.insert(l.nEnd, strHeader);
                                 // The size covers both headers, while both counts still say 1.
                                 PutLe(b, b.size() - 10, 2 * strHeader.size(), 4);
                             }),
                     EDifference::directoryNotItsHeaders});
    // The deflate stream ends 5 bytes before the compressed size says.
    cases.push_back({"deflate stream shorter than its compressed size",
                     patched(small,
                             [&](std::string& b)
                             {
                                 // The five bytes are given with their length, because four of
                                 // them are zero. The local header stays in place and the central
                                 // one moves by 5, hence the + 5 in its position; the directory
                                 // offset in the end record has to follow. The uncompressed size
                                 // stays as it was.
                                 b.insert(l.nCentral, "\x03\x00\x00\x00\x00", 5);
                                 PutLe(b, 18, GetLe(b, 18, 4) + 5, 4);
                                 PutLe(b, l.nCentral + 5 + 20, GetLe(b, l.nCentral + 5 + 20, 4) + 5, 4);
                                 PutLe(b, b.size() - 6, l.nCentral + 5, 4);
                             }),
                     EDifference::streamNotEndingWithData});

    // Hand-made: overlapping entries, bombs, ZIP64 records.
    const std::string strA = RandomBytes(500, 21);
    const std::string strB = RandomBytes(700, 22);
    // The undamaged form of the next case, so that a refusal there can be put down to the overlap.
    cases.push_back({"hand-made, two stored entries", HandArchive({{"a.bin", strA}, {"b.bin", strB}})});
    {
        // a.bin's sizes and CRC-32 cover its data, b.bin's local header and b.bin's data.
        std::string bytes = HandArchive({{"a.bin", strA}, {"b.bin", strB}});
        const std::size_t nCentral = static_cast<std::size_t>(GetLe(bytes, bytes.size() - 6, 4));
        // a.bin's data start at 35, after 30 bytes of header and 5 of name; the span of 500 + 35 +
        // 700 = 1235 bytes ends where the directory begins.
        const std::string strSpan = bytes.substr(30 + 5, 500 + 30 + 5 + 700);
        // The first central header is a.bin's. With checksum and sizes right for the span, a.bin
        // holds up when taken by itself, and what remains to object to is that it covers b.bin.
        for (std::size_t nAt : {std::size_t{14}, nCentral + 16})
        {
            PutLe(bytes, nAt, Crc32Of(strSpan), 4);
        }
        // A stored entry has equal sizes, so the compressed and uncompressed fields are both set,
        // in both headers.
        for (std::size_t nAt : {std::size_t{18}, std::size_t{22}, nCentral + 20, nCentral + 24})
        {
            PutLe(bytes, nAt, strSpan.size(), 4);
        }
        cases.push_back(
            {"hand-made, a stored entry whose data holds the next entry", bytes, EDifference::overlappingData});
    }
    const std::string strZeros(4u << 20, '\0');
    // Deflate packs at most about 1032 to 1, so 4194304 zeros come down to some 4 KiB, a ratio
    // that no honest limit on the archive's size would reveal.
    const std::string strZerosDeflated = RawDeflate(strZeros, 9, Z_RLE);
    CHandEntry zeros("zeros.bin", strZeros, true);
    // Puts the stream made above in place of the entry's own. The object is changed step by step
    // from here on, and each HandArchive call takes the state it has at that moment.
    zeros.strCompressed = strZerosDeflated;
    cases.push_back({"hand-made, 4 MiB of zeros in few bytes", HandArchive({zeros})});
    // Declares 3000 bytes for a stream of 4194304. The checksum is left alone here and fitted to
    // the first 3000 bytes for the case after.
    zeros.nUncompressed = 3000;
    cases.push_back({"hand-made, a bomb declaring 3000 bytes", HandArchive({zeros})});
    // Now size and checksum both hold for the part that minizip reads; the reader has to notice
    // that the stream goes on.
    zeros.crc = Crc32Of(strZeros.substr(0, 3000));
    cases.push_back({"hand-made, a bomb declaring 3000 bytes and their CRC-32", HandArchive({zeros}),
                     EDifference::longerThanDeclared});
    cases.push_back({"hand-made, ZIP64 extra records and end record",
                     HandArchive({{"a.bin", strA, false, true}, {"b.txt", std::string(5000, 'b'), true, true}}, true),
                     EDifference::zip64MinizipMisreads});
    // The entries have no ZIP64 records of their own here, so the row does not apply and minizip
    // must agree.
    cases.push_back({"hand-made, ZIP64 end record only", HandArchive({{"a.bin", strA}, {"b.bin", strB}}, true)});
    // The ZIP64 locator is the 20 bytes before the 22-byte end record and holds the ZIP64 record's
    // offset at 8, so 12 + 22 = 34 bytes before the end. Both expressions name that place.
    cases.push_back({"hand-made, ZIP64 end record whose locator is off by one",
                     patched(HandArchive({{"a.bin", strA}}, true),
                             [](std::string& b) { PutLe(b, b.size() - 22 - 12, GetLe(b, b.size() - 34, 8) + 1, 8); })});
    // The total count in the plain end record becomes 2, while the archive has one entry.
    cases.push_back(
        {"hand-made, ZIP64 end record disagreeing with the end record",
         patched(HandArchive({{"a.bin", strA}}, true), [](std::string& b) { PutLe(b, b.size() - 12, 2, 2); }),
         EDifference::endRecordsDisagree});

    // Data descriptors that disagree: Python's, with the descriptor's CRC-32 changed.
    const std::string python = ReadFile(folder / "python" / "py_descriptor.zip");
    const std::size_t nDescriptor = python.find(std::string("PK\x07\x08", 4));
    // Without this check npos + 4 would wrap around to index 3, and the patch would change the
    // file's first signature.
    ASSERT_NE(nDescriptor, std::string::npos);
    // The checksum follows the 4-byte signature. The central directory is left alone, so it still
    // fits the data.
    cases.push_back({"Python: a data descriptor with another CRC-32",
                     patched(python, [&](std::string& b) { b[nDescriptor + 4] ^= 1; }),
                     EDifference::descriptorDisagrees});
    // Signature, checksum and compressed size take 4 bytes each, so 12 is where the uncompressed
    // size stands in a descriptor of the 32-bit form.
    cases.push_back({"Python: a data descriptor with another size",
                     patched(python, [&](std::string& b) { b[nDescriptor + 12] ^= 1; }),
                     EDifference::descriptorDisagrees});
}

// Text for failure messages: the reason of a refusal or the number of entries, without their
// bytes.
std::string Describe(const COutcome& outcome)
{
    if (!outcome.bAccepted)
    {
        return "refused (" + outcome.strWhy + ")";
    }
    std::string str = "accepted " + std::to_string(outcome.entries.size()) + " entries";
    return str;
}

TEST(ZipReaderDifferentialTest, AgreesWithMinizipOnEveryArchiveOfTheCorpus)
{
    TempDir dir;
    std::vector<CCase> cases;
    AddPackModeCases(dir / "client", cases);
    AddInfoZipCases(dir / "infozip", cases);
    AddPythonCases(dir / "python", cases);
    AddDamagedCases(dir.Path(), cases);
    // An ASSERT that fails in one of the Add functions returns from that function alone. This line
    // stops the test before it runs on a corpus with gaps.
    ASSERT_FALSE(HasFatalFailure());

    // Counts for each row the cases on which the two verdicts really differed.
    std::map<EDifference, int> shown;
    int nAccepted = 0;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.strLabel);
        WriteFile(dir / "case.zip", c.strBytes);
        const COutcome ours = ReadWithOurs(dir / "case.zip");
        const COutcome minizip = ReadWithMinizip(dir / "case.zip");
        const std::string strBoth = "ours: " + Describe(ours) + "; minizip: " + Describe(minizip);
        if (c.difference == EDifference::none)
        {
            EXPECT_EQ(ours.bAccepted, minizip.bAccepted) << strBoth;
            if (ours.bAccepted && minizip.bAccepted)
            {
                // EXPECT_TRUE with == instead of EXPECT_EQ, so a mismatch prints strBoth and not
                // the entries' bytes. The vectors are compared element by element, so the order of
                // the entries counts as well.
                EXPECT_TRUE(ours.entries == minizip.entries) << strBoth;
                ++nAccepted;
            }
            continue;
        }
        const CDifference& d = DifferenceOf(c.difference);
        EXPECT_EQ(ours.bAccepted, d.bOursAccepts) << d.szWhat << "; " << strBoth;
        // Where the reader accepts and minizip refuses, minizip cannot vouch for the bytes, so
        // Python's reading takes its place.
        if (d.bOursAccepts)
        {
            const COutcome python = ReadWithPython(dir / "case.zip");
            EXPECT_TRUE(python.bAccepted) << python.strWhy;
            EXPECT_TRUE(python.entries == ours.entries) << "Python's zipfile reads other bytes";
        }
        if (!c.bMinizipMayRefuse)
        {
            EXPECT_EQ(minizip.bAccepted, !d.bOursAccepts) << d.szWhat << "; " << strBoth;
        }
        // A flip that both refuse can meet its expectations but shows nothing of the row, so it is
        // not counted.
        if (ours.bAccepted != minizip.bAccepted)
        {
            ++shown[c.difference];
        }
    }
    for (const CDifference& d : kDifferences)
    {
        // shown[] yields 0 for a row that no case reached, so such a row fails here instead of
        // being passed over.
        EXPECT_GT(shown[d.id], 0) << "no case shows: " << d.szWhat;
    }
    // The corpus is not only damage: the archives both read hold real entries.
    EXPECT_GE(nAccepted, 40);
    std::printf("%zu archives; %d accepted by both with the same bytes\n", cases.size(), nAccepted);
}

// Offsets past 4 GiB: the archive starts after a hole of 4 GiB in a sparse file, its directory and end records
// in ZIP64 form; minizip 1.1 refuses such records (see kDifferences), Python's zipfile reads them.
TEST(ZipReaderDifferentialTest, AgreesWithPythonOnOffsetsPast4GiB)
{
    TempDir dir;
    // 4294967296 + 12345 = 4294979641, more than 32 bits can hold, so the offsets have to come
    // from ZIP64 fields.
    const uint64_t nBase = (4ull << 30) + 12345;
    const std::string strA = RandomBytes(5000, 31);
    const std::string strB = std::string(70000, 'z') + "end";
    // The base goes to HandArchive as well as to the seek below. Offsets counted from the
    // archive's own start would make this the leadingBytes case, which the reader refuses.
    const std::string strTail =
        HandArchive({{"far/a.bin", strA, false, true}, {"far/b.txt", strB, true, true}}, true, nBase);
    {
        // The hole before the archive costs no disk: nothing is written there.
        std::ofstream out(dir / "far.zip", std::ios::binary);
        out.seekp(static_cast<std::streamoff>(nBase));
        out.write(strTail.data(), static_cast<std::streamsize>(strTail.size()));
        // Leaving the block closes the stream, so the bytes are in the file before the readers
        // open it.
        ASSERT_TRUE(out.good());
    }
    const COutcome ours = ReadWithOurs(dir / "far.zip");
    const COutcome python = ReadWithPython(dir / "far.zip");
    ASSERT_TRUE(ours.bAccepted) << ours.strWhy;
    ASSERT_TRUE(python.bAccepted) << python.strWhy;
    // Both readers are held against the sources themselves, in directory order, because two equal
    // results could still both be wrong.
    const std::vector<std::pair<std::string, std::string>> expected = {{"far/a.bin", strA}, {"far/b.txt", strB}};
    EXPECT_TRUE(ours.entries == expected);
    EXPECT_TRUE(python.entries == expected);
}

} // namespace
