/*
 * Checks how single fields of a text line are read: decimal numbers in two spellings, signed
 * numbers, fixed-length hex strings, and the splitting of a line at its spaces. The parsers return
 * whether the field was well formed and hand the value back through a reference.
 */
#include "update/files/line_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

struct CDecimalCase
{
    std::string strField;
    bool bLeadingZeros; // what the release file reads
    bool bOneSpelling;  // what the patch index and the install index read
    uint64_t nValue;    // when read
};

// Each format keeps its own spelling: the release file takes leading zeros up to 20 characters, the indexes one
// spelling per number, and nothing reads signs, spaces or numbers past 64 bits.
TEST(LineFields, EachFormatReadsItsOwnSpellingOfANumber)
{
    // 18446744073709551615, the largest 64-bit number, has 20 digits, and 20 is also the limit
    // with leading zeros: a 7 after 19 zeros is read, after 20 zeros it is refused.
    const std::vector<CDecimalCase> cases = {
        {"0", true, true, 0},
        {"7", true, true, 7},
        {"1234567890", true, true, 1234567890},
        {"18446744073709551615", true, true, UINT64_MAX},
        {"18446744073709551616", false, false, 0},
        {"00", true, false, 0},
        {"007", true, false, 7},
        {"00000000000000000007", true, false, 7},
        {"000000000000000000007", false, false, 0},
        {"", false, false, 0},
        {"+7", false, false, 0},
        {"-7", false, false, 0},
        {" 7", false, false, 0},
        {"7 ", false, false, 0},
        {"0x7", false, false, 0},
        {"7a", false, false, 0},
    };
    for (const CDecimalCase& c : cases)
    {
        // No case expects 99, so a call that reports success without storing a value is noticed.
        uint64_t nLeading = 99;
        uint64_t nOne = 99;
        EXPECT_EQ(ParseDecimal(c.strField, nLeading, EDecimalSpelling::LeadingZeros), c.bLeadingZeros)
            << '"' << c.strField << '"';
        EXPECT_EQ(ParseDecimal(c.strField, nOne, EDecimalSpelling::OneSpelling), c.bOneSpelling)
            << '"' << c.strField << '"';
        if (c.bLeadingZeros)
        {
            EXPECT_EQ(nLeading, c.nValue) << c.strField;
        }
        if (c.bOneSpelling)
        {
            EXPECT_EQ(nOne, c.nValue) << c.strField;
        }
    }
}

// The install index records file times, which lie before 1970 on some files.
TEST(LineFields, ASignedNumberMayBeBelowZero)
{
    int64_t nValue = 0;
    EXPECT_TRUE(ParseDecimal("-5", nValue, EDecimalSpelling::OneSpelling));
    EXPECT_EQ(nValue, -5);
    EXPECT_TRUE(ParseDecimal("-9223372036854775808", nValue, EDecimalSpelling::OneSpelling));
    EXPECT_EQ(nValue, INT64_MIN);
    // One above the largest signed 64-bit value, though the same digits after a minus sign are
    // accepted above.
    EXPECT_FALSE(ParseDecimal("9223372036854775808", nValue, EDecimalSpelling::OneSpelling));
    EXPECT_FALSE(ParseDecimal("05", nValue, EDecimalSpelling::OneSpelling));
    EXPECT_FALSE(ParseDecimal("-", nValue, EDecimalSpelling::OneSpelling));
}

TEST(LineFields, ChecksumsAreEightLowerCaseHexDigits)
{
    uint32_t dwValue = 0;
    EXPECT_TRUE(ParseChecksumField("0000beef", dwValue));
    EXPECT_EQ(dwValue, 0xbeefu);
    EXPECT_TRUE(ParseChecksumField("ffffffff", dwValue));
    EXPECT_EQ(dwValue, 0xffffffffu);
    // Several of these are exactly eight characters long, such as "0x00beef" and "0000bee ", so
    // checking the length alone would let them through.
    for (const char* szField : {"beef", "0000BEEF", "0000beef0", "0x00beef", "-000beef", "", "0000bee "})
    {
        EXPECT_FALSE(ParseChecksumField(szField, dwValue)) << szField;
    }
    EXPECT_TRUE(IsLowerHex(std::string(64, 'a'), 64));
    EXPECT_FALSE(IsLowerHex(std::string(63, 'a'), 64));
    EXPECT_FALSE(IsLowerHex(std::string(63, 'a') + "g", 64));
}

TEST(LineFields, NextFieldSplitsAtEachSpace)
{
    // Each call cuts the field and one space off the front of the view. After "bb" the rest is "
    // c", so the second space yields an empty field. An empty result can therefore also mean the
    // end of the line; only line.empty() tells them apart.
    std::string_view line = "a bb  c";
    EXPECT_EQ(NextField(line), "a");
    EXPECT_EQ(NextField(line), "bb");
    EXPECT_EQ(NextField(line), "");
    EXPECT_EQ(line, "c");
    EXPECT_EQ(NextField(line), "c");
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(NextField(line), "");
}

} // namespace
