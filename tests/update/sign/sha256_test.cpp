/*
 * Checks SHA-256 digests against fixed values, then compares incremental hashing with the one-shot
 * result over the same random bytes. The hex conversions are tested in both directions, since the
 * digest comparisons rely on the encoder. Decoding must fill exactly the number of bytes the
 * caller asks for.
 */
#include "update/sign/sha256.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace
{

// The FIPS 180-2 example messages and their digests.
TEST(Sha256Test, KnownDigests)
{
    EXPECT_EQ(CSha256::HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CSha256::HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // At 56 bytes, the message plus padding byte and 8-byte length needs 65 bytes, so a second
    // block is hashed.
    EXPECT_EQ(CSha256::HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWholeAndFinishStartsAfresh)
{
    const std::string strData = RandomBytes(200000, 3);
    const std::string strWhole = CSha256::HexOf(strData);
    // Piece sizes around the 64-byte block, and larger ones.
    const std::vector<std::size_t> sizes = {1, 63, 64, 65, 127, 4096, 4097, 65536};
    // One hasher serves both rounds and the final "abc", so state left behind by Finish would
    // change the next digest.
    CSha256 sha;
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        std::size_t nOffset = 0;
        for (std::size_t i = 0; nOffset < strData.size(); ++i)
        {
            // The sizes sum to 74049, so the third pass ends with a piece cut from 65536 to 43389
            // bytes.
            const std::size_t nPiece = std::min(sizes[i % sizes.size()], strData.size() - nOffset);
            sha.Add(strData.data() + nOffset, nPiece);
            nOffset += nPiece;
        }
        const CSha256::Digest digest = sha.Finish();
        EXPECT_EQ(ToHex(digest.data(), digest.size()), strWhole) << "round " << nRound;
    }
    sha.Add("abc", 3);
    const CSha256::Digest digest = sha.Finish();
    EXPECT_EQ(ToHex(digest.data(), digest.size()), CSha256::HexOf("abc"));
}

TEST(HexTest, RoundTrip)
{
    const std::array<unsigned char, 6> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    const std::string strHex = ToHex(bytes.data(), bytes.size());
    EXPECT_EQ(strHex, "00017f80abff");
    std::array<unsigned char, 6> back{};
    ASSERT_TRUE(FromHex(strHex, back.data(), back.size()));
    EXPECT_EQ(back, bytes);
    std::array<unsigned char, 6> upper{};
    ASSERT_TRUE(FromHex("00017F80ABFF", upper.data(), upper.size()));
    EXPECT_EQ(upper, bytes);
    EXPECT_EQ(ToHex(nullptr, 0), "");
}

TEST(HexTest, RefusesAnythingButHexOfTheExpectedLength)
{
    // The first four have the wrong length; the rest have the required 12 characters, so only a
    // bad character can refuse them.
    for (const char* pszText : {"", "0", "00017f80abf", "00017f80abff00", "00017f80abfg", "00017f80ab f",
                                " 00017f80abf", "0x017f80abff", "00017f80ab\nf", "-0017f80abff"})
    {
        std::array<unsigned char, 6> out{};
        EXPECT_FALSE(FromHex(pszText, out.data(), out.size())) << '"' << pszText << '"';
    }
}

} // namespace
