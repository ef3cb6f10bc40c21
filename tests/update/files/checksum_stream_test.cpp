/*
 * Feeds one buffer to a checksum stream in differing pieces and checks that neither the sum nor
 * the size depends on where the cuts fall.
 */
#include "update/files/checksum_stream.h"

#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Whatever the piece lengths, the streamed sum is the sum of the whole data.
TEST(ChecksumStreamTest, PiecesOfAnyLengthSumAsTheWhole)
{
    const std::string strData = RandomBytes(70001, 4);
    // 70001 is 17500 whole words of four bytes plus one byte, so the stream ends on a partial
    // word; the empty split checks a stream that was fed nothing.
    const std::vector<std::vector<std::size_t>> splits = {
        {}, {70001}, {1, 70000}, {3, 5, 7, 69986}, {65536, 4465}, {2, 2, 2, 2, 69993}, {0, 1, 0, 70000}};
    for (const auto& pieces : splits)
    {
        CChecksumStream sum;
        std::size_t nAt = 0;
        for (const std::size_t n : pieces)
        {
            sum.Add(reinterpret_cast<const unsigned char*>(strData.data()) + nAt, n);
            nAt += n;
        }
        const std::string strFed = strData.substr(0, nAt);
        EXPECT_EQ(sum.Sum(), ReferenceSum(strFed)) << ::testing::PrintToString(pieces);
        EXPECT_EQ(sum.Size(), strFed.size());
    }
}

TEST(ChecksumStreamTest, ByteByByteAndShortData)
{
    for (const std::string& strData :
         {std::string(), std::string("\x01"), std::string("abc"), std::string("abcde"), RandomBytes(1031, 9)})
    {
        CChecksumStream sum;
        for (const char c : strData)
        {
            // Add takes unsigned bytes by pointer, so the char is copied into a variable of that
            // type.
            const auto b = static_cast<unsigned char>(c);
            sum.Add(&b, 1);
        }
        EXPECT_EQ(sum.Sum(), ReferenceSum(strData)) << strData.size();
    }
}

} // namespace
