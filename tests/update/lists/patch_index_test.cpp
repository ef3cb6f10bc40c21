/*
 * Pins the text form of the patch index from both sides. WritePatchIndex turns an index into a
 * header line and one line per patch, and ReadPatchIndex must give the equal index back. The
 * reader is strict: one malformed, misplaced or surplus line refuses the whole text and gives a
 * reason.
 */
#include "update/lists/patch_index.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const std::string kSha(64, 'a');

TEST(PatchIndex, ReadsBackWhatItWrites)
{
    PatchIndex index;
    // Two patches of one path differ in the third value, the checksum a patch starts from; two
    // with the same one would be refused on reading.
    index["data\\world map.bin"] = {{0x12345678, 1000, 0x0000abcd, 990, kSha, 77},
                                    {0x12345678, 1000, 0xffffffff, 0, "", 1000}};
    // 18446744073709551615 is 2^64 - 1, the largest value a 64-bit field holds, so it must survive
    // both directions.
    index["kelvorn.exe"] = {{0, 0, 1, 18446744073709551615ull, "", 0}};
    const std::string strText = WritePatchIndex(index);
    // Checksums are padded to eight lower-case hex digits, sizes are plain decimal, and an empty
    // SHA-256 is written as "-" so that the line keeps its number of fields.
    EXPECT_EQ(strText, "ZentorUpdate patches 1\n"
                       "patch 12345678 1000 0000abcd 990 " +
                           kSha +
                           " 77 data\\world map.bin\n"
                           "patch 12345678 1000 ffffffff 0 - 1000 data\\world map.bin\n"
                           "patch 00000000 0 00000001 18446744073709551615 - 0 kelvorn.exe\n");
    std::string strWhy;
    const std::optional<PatchIndex> read = ReadPatchIndex(strText, strWhy);
    ASSERT_TRUE(read) << strWhy;
    EXPECT_EQ(*read, index);
    EXPECT_EQ(PatchFileName("data\\world map.bin", 0xabcd), "data\\world map.bin.0000abcd.zpatch");
}

TEST(PatchIndex, RefusesTheWholeIndexForOneBadLine)
{
    const std::string kHeader = "ZentorUpdate patches 1\n";
    // Accepted by itself at the end of this test, so a case that alters one detail of it is
    // refused for that detail.
    const std::string kGood = "patch 12345678 10 0000abcd 9 - 7 a.txt\n";
    const std::string cases[] = {
        "",
        "ZentorUpdate patches 2\n" + kGood,
        kHeader + kGood.substr(0, kGood.size() - 1),           // no line end at the end
        kHeader + "patch 1234567 10 0000abcd 9 - 7 a.txt\n",   // a checksum of 7 digits
        kHeader + "patch 1234567A 10 0000abcd 9 - 7 a.txt\n",  // upper-case hex
        kHeader + "patch 12345678 010 0000abcd 9 - 7 a.txt\n", // a leading zero
        kHeader + "patch 12345678 10 0000abcd 9 -- 7 a.txt\n", // neither a SHA-256 nor "-"
        kHeader + "patch 12345678 10 0000abcd 9 " + std::string(63, 'a') + " 7 a.txt\n",
        kHeader + "patch 12345678 10 0000abcd 9 - 7 \n",          // no path
        kHeader + "patch 12345678 10 0000abcd 9 - 7 a.txt \n",    // a space a manifest path cannot end with
        kHeader + "patch 12345678 10 0000abcd 9 - 7 a\tb\n",      // a TAB
        kHeader + "patch 12345678 10 0000abcd 9 - 7 patch.dat\n", // the program's own file
        kHeader + "patch 12345678 10 0000abcd 9 - 7 x\\a.pack\n", // an archive
        kHeader + "patch 12345678 10 0000abcd 9 - 99999999999999999999 a.txt\n", // past 64 bits
        kHeader + kGood + "patch 87654321 11 0000abcd 3 - 2 a.txt\n",            // two patches from one checksum
        kHeader + kGood + "\n",
        kHeader + "file 12345678 10 0000abcd 9 - 7 a.txt\n",
        kHeader + "patch 12345678 10 0000abcd 9 - 7 b.txt\n" + kGood, // paths out of order
        kHeader + kGood + "patch 12345678 10 0000abcd 9 - 7 A.txt\n",
    };
    for (const std::string& strText : cases)
    {
        // Fresh for each case, so a reason left by an earlier refusal cannot satisfy the check
        // below.
        std::string strWhy;
        EXPECT_FALSE(ReadPatchIndex(strText, strWhy)) << strText;
        EXPECT_FALSE(strWhy.empty()) << strText;
    }
    std::string strWhy;
    // The header alone is a valid index without patches.
    EXPECT_TRUE(ReadPatchIndex(kHeader, strWhy)) << strWhy;
    EXPECT_TRUE(ReadPatchIndex(kHeader + kGood, strWhy)) << strWhy;
}

TEST(PatchIndex, RefusesMorePatchesOfOneFileThanAllowed)
{
    std::string strText = "ZentorUpdate patches 1\n";
    // The <= makes kMaxPatchSources + 1 lines, one too many. Their starting checksums all differ,
    // so no duplicate causes the refusal.
    for (uint32_t i = 0; i <= kMaxPatchSources; ++i)
    {
        char sz[9];
        std::snprintf(sz, sizeof sz, "%08x", i);
        strText += std::string("patch 12345678 10 ") + sz + " 9 - 7 a.txt\n";
    }
    std::string strWhy;
    EXPECT_FALSE(ReadPatchIndex(strText, strWhy));
    // Cutting off the last line leaves exactly kMaxPatchSources patches, which must still be
    // accepted.
    const std::size_t nLastLine = strText.rfind("patch ");
    EXPECT_TRUE(ReadPatchIndex(strText.substr(0, nLastLine), strWhy)) << strWhy;
}

} // namespace
