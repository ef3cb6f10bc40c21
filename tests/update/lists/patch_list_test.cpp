/*
 * Pins the manifest's line format, "0x<hex checksum>", a TAB and a path, through its parser, list
 * reader, writer and path check. Unlike a strict parser, ReadPatchList skips a line ParsePatchLine
 * refuses and keeps the rest. The writer's output is compared with fixed text and with printf,
 * then fed to the reader. The last test ties WhyNotListable to that same round trip, so a change
 * to the reader's trimming or length limit has to be matched there.
 */
#include "update/lists/patch_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;

// One line and what parsing it must give; dwChecksum and strPath are not looked at when bValid is
// false.
struct LineCase
{
    // A std::string rather than a C string, because some cases hold a NUL in the middle.
    std::string strToken;
    bool bValid;
    uint32_t dwChecksum;
    std::string strPath;
};

// GoogleTest finds this by argument lookup when it names a case; PrintToString escapes control
// characters, which would otherwise be invisible in the output.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.strToken);
}

class PatchLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(PatchLine, ParsesExactlyAsTheWriterWrites)
{
    const LineCase& c = GetParam();
    // Filled with marker values first, so the refused cases can show that ParsePatchLine leaves
    // the caller's entry as it was.
    PatchEntry entry;
    entry.strPath = "untouched";
    entry.dwChecksum = 0x5a5a;
    ASSERT_EQ(ParsePatchLine(c.strToken, entry), c.bValid);
    if (c.bValid)
    {
        EXPECT_EQ(entry.dwChecksum, c.dwChecksum);
        EXPECT_EQ(entry.strPath, c.strPath);
    }
    else
    {
        EXPECT_EQ(entry.strPath, "untouched");
        EXPECT_EQ(entry.dwChecksum, 0x5a5au);
    }
}

// The longest path a line can carry; one more byte is refused. Trailing spaces are trimmed before
// the length counts: 259 bytes followed by three spaces and a CR still pass, while 258 bytes, a
// space and "q" make 260 and do not.
const std::string kPath259(259, 'p');

// The number takes as many hex digits as follow "0x", so "0x2abc.txt" gives 0x2abc and the path
// ".txt". The limit is eight digits, not the value: "0x000000001" is refused although it equals 1.
// Only a lower-case "0x" at the very start of the line counts. The cases with a NUL need the s
// suffix, since a plain literal would be cut at it.
const LineCase kLineCases[] = {
    {"0x2a\tsystem\\kelvorn.exe", true, 0x2a, "system\\kelvorn.exe"},
    {"0x0\tdata.ini", true, 0, "data.ini"},
    {"0xff\ta\\b\\c\\x.bin", true, 0xff, "a\\b\\c\\x.bin"},
    {"0xFF\tx", true, 0xff, "x"},
    {"0xDeadBeef\tx", true, 0xdeadbeef, "x"},
    {"0xffffffff\tx", true, 0xffffffff, "x"},
    {"0x00000001\tx", true, 1, "x"},
    {"0x2a x", true, 0x2a, "x"},
    {"0x2a \t \r\v\fx", true, 0x2a, "x"},
    // A path runs to the end of the line: it may hold spaces; a CR, TAB, VT or FF ends it, trailing spaces go.
    {"0x2a\tpath with space", true, 0x2a, "path with space"},
    {"0x2a\ttracks\\xr591\\tube 1.spm\r", true, 0x2a, "tracks\\xr591\\tube 1.spm"},
    {"0x2a\t  two  spaces  .txt  ", true, 0x2a, "two  spaces  .txt"},
    {"0x2a\tname \r", true, 0x2a, "name"},
    {"0x2a\ta b\tmore", true, 0x2a, "a b"},
    {"0x2a\ta b\vc", true, 0x2a, "a b"},
    {"0x2a\t   ", false, 0, ""},
    {"0x1\t" + std::string(257, 'p') + " q", true, 1, std::string(257, 'p') + " q"},
    {"0x1\t" + std::string(258, 'p') + " q", false, 0, ""},
    {"0x1\t" + kPath259 + "   \r", true, 1, kPath259},
    {"0x2a\tpath\r", true, 0x2a, "path"},
    {"0x2a\tpath\tmore", true, 0x2a, "path"},
    // No separator is needed when the number ends at a character that is not a hexadecimal digit.
    {"0x2ag.txt", true, 0x2a, "g.txt"},
    {"0x2abc.txt", true, 0x2abc, ".txt"},
    {"0x0x2a\tx", true, 0, "x2a"},
    {"0x1\tdäta\\Ärger.ini", true, 1, "däta\\Ärger.ini"},
    {"0x1\t" + kPath259, true, 1, kPath259},
    {"0x1\t" + kPath259 + "q", false, 0, ""},
    {"0x100000000\tx", false, 0, ""},
    {"0x000000001\tx", false, 0, ""},
    {"0X2a\tx", false, 0, ""},
    {" 0x2a\tx", false, 0, ""},
    {"\t0x2a\tx", false, 0, ""},
    {"0x 2a\tx", false, 0, ""},
    {"0x-1\tx", false, 0, ""},
    {"0x+1\tx", false, 0, ""},
    {"0x\tx", false, 0, ""},
    {"0xg\tx", false, 0, ""},
    {"0x2a", false, 0, ""},
    {"0x2a\t", false, 0, ""},
    {"0x2a\t \r", false, 0, ""},
    {"0x", false, 0, ""},
    {"0", false, 0, ""},
    {"", false, 0, ""},
    {"hello world", false, 0, ""},
    {"2a\tx", false, 0, ""},
    // A NUL ends the text of a line.
    {"0x1\tab\0cd"s, true, 1, "ab"},
    {"0x1\0\tab"s, false, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, PatchLine, ::testing::ValuesIn(kLineCases));

// Iteration follows the path, not the position in the text: b.txt comes first in the text and last
// in the list.
TEST(ReadPatchList, OrdersByPathWhateverTheLineOrder)
{
    PatchList list;
    ReadPatchList("0x10\tb.txt\n0x20\ta.txt\n", list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.begin()->first, "a.txt");
    EXPECT_EQ(list.begin()->second, 0x20u);
    EXPECT_EQ(std::next(list.begin())->first, "b.txt");
    EXPECT_EQ(std::next(list.begin())->second, 0x10u);
}

struct ListCase
{
    const char* pszName;
    std::string strText;
    std::vector<std::pair<std::string, uint32_t>> expected; // in the order the list yields them
};

TEST(ReadPatchList, Table)
{
    // Order is by unsigned byte: 'S' (0x53) comes before 'd' (0x64) and 's' (0x73), and the 0xC3
    // that starts a multibyte name comes after 'z' (0x7A).
    const ListCase cases[] = {
        {"empty text", "", {}},
        {"only line feeds", "\n\n\n", {}},
        {"no valid line", "hello\n 0x1\ta\n0X2\tb\n", {}},
        {"last duplicate wins", "0x1\ta.txt\n0x2\ta.txt\n", {{"a.txt", 2}}},
        {"blank and text lines ignored, no final LF", "\n\n0x1\ta\n\nhello\n 0x2\tb\n0x3\tc", {{"a", 1}, {"c", 3}}},
        {"CR LF line ends", "0x1\ta\r\n0x2\tb\r\n", {{"a", 1}, {"b", 2}}},
        {"letter case makes distinct keys, upper case first",
         "0x1\tsystem\\x\n0x2\tSystem\\x\n0x3\tdata.ini\n",
         {{"System\\x", 2}, {"data.ini", 3}, {"system\\x", 1}}},
        {"byte order of multibyte names", "0x1\t\xC3\xA4.txt\n0x2\tz.txt\n", {{"z.txt", 2}, {"\xC3\xA4.txt", 1}}},
        {"invalid line between valid ones", "0x1\ta\n0x123456789\tb\n0x3\tc\n", {{"a", 1}, {"c", 3}}},
    };
    for (const ListCase& c : cases)
    {
        PatchList list;
        ReadPatchList(c.strText, list);
        // Copied into a vector so that the comparison covers the order as well as the contents.
        const std::vector<std::pair<std::string, uint32_t>> actual(list.begin(), list.end());
        EXPECT_EQ(actual, c.expected) << c.pszName;
    }
}

// The writer appends to the text it is given, with lower-case digits and no leading zeros:
// 0x0000abcd becomes "0xabcd", while zero keeps one digit, "0x0".
TEST(AppendPatchLine, WritesTheLineFormat)
{
    std::string strText;
    AppendPatchLine(strText, 0x2a, "system\\kelvorn.exe");
    AppendPatchLine(strText, 0, "data.ini");
    AppendPatchLine(strText, 0xffffffff, "a\\b\\c\\x.bin");
    AppendPatchLine(strText, 0x0000abcd, "Big.BIN");
    EXPECT_EQ(strText, "0x2a\tsystem\\kelvorn.exe\n0x0\tdata.ini\n0xffffffff\ta\\b\\c\\x.bin\n0xabcd\tBig.BIN\n");
}

TEST(AppendPatchLine, AgreesWithPrintfForManyValues)
{
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 gen(1);
    for (int i = 0; i < 2000; ++i)
    {
        // For i below 32 this is each single bit, 1 to 0x80000000. For 32 to 39 it is a power of
        // two less one: 0, 1, 3, up to 127. After that, random values are shifted right by 0 to 31
        // bits, so that short numbers turn up as well as eight-digit ones.
        const uint32_t dwChecksum = (i < 40) ? (uint32_t{1} << (i % 32)) - (i / 32) : gen() >> (i % 32);
        char expected[64];
        std::snprintf(expected, sizeof expected, "0x%x\t%s\n", dwChecksum, "f.bin");
        std::string strText;
        AppendPatchLine(strText, dwChecksum, "f.bin");
        ASSERT_EQ(strText, expected) << dwChecksum;
    }
}

TEST(PatchList, WriterAndReaderRoundTrip)
{
    std::mt19937 gen(42);
    PatchList written;
    std::string strText;
    // Includes two paths that differ only in letter case and must stay two entries, one that looks
    // like a checksum, one of the greatest length, and names with spaces or bytes above 0x7F.
    const std::vector<std::string> paths = {"data.ini",
                                            "System\\Kelvorn.exe",
                                            "system\\kelvorn.exe",
                                            "a\\b\\c\\x.bin",
                                            "Ärger\\größe.dat",
                                            kPath259,
                                            "0x1",
                                            "x",
                                            "My Documents\\save 1.dat",
                                            "tracks\\xr591\\tube 1.spm"};
    for (const std::string& strPath : paths)
    {
        // Zero is forced once, because the random values can hardly be relied on to produce it.
        const uint32_t dwChecksum = strPath == "data.ini" ? 0 : static_cast<uint32_t>(gen());
        AppendPatchLine(strText, dwChecksum, strPath);
        written[strPath] = dwChecksum;
    }
    PatchList read;
    ReadPatchList(strText, read);
    EXPECT_EQ(read, written);
}

// The pack run refuses exactly the paths a manifest line cannot carry: every path WhyNotListable lets through
// reads back as itself, and every one it refuses would read back as another path or not at all.
TEST(WhyNotListable, AgreesWithWhatTheReaderReadsBack)
{
    const struct
    {
        // A std::string, so that the case with a NUL keeps its bytes after it.
        std::string strPath;
        bool bListable;
    } cases[] = {
        {"a.txt", true},
        {"tracks\\xr591\\tube 1.spm", true},
        {"My Documents\\ save.dat", true},
        {"a  b", true},
        {kPath259, true},
        {"x\x01y", true},
        {std::string(260, 'p'), false},
        {"", false},
        {" leading.txt", false},
        {"trailing.txt ", false},
        {"sub\\trailing ", false},
        {"tab\tname", false},
        {"cr\rname", false},
        {"lf\nname", false},
        {"vt\vname", false},
        {"ff\fname", false},
        {"nul\0name"s, false},
    };
    for (const auto& c : cases)
    {
        const std::optional<std::string> why = WhyNotListable(c.strPath);
        EXPECT_EQ(!why.has_value(), c.bListable) << ::testing::PrintToString(c.strPath);
        std::string strText;
        // Written even when the path was refused, to show what a manifest would make of it: "
        // leading.txt" comes back as "leading.txt", "tab\tname" as "tab", and an empty path gives
        // no entry.
        AppendPatchLine(strText, 7, c.strPath);
        PatchList read;
        ReadPatchList(strText, read);
        // Both conditions are needed: a path may yield no entry, or one entry under a different
        // name.
        const bool bReadsBack = read.size() == 1 && read.begin()->first == c.strPath;
        EXPECT_EQ(bReadsBack, c.bListable) << ::testing::PrintToString(c.strPath);
    }
}

} // namespace
