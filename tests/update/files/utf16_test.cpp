#include "update/files/utf16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

std::string Hex(const std::u16string& units)
{
    std::string strHex;
    for (const char16_t unit : units)
    {
        char sz[8];
        std::snprintf(sz, sizeof(sz), "%04x ", static_cast<unsigned>(unit));
        strHex += sz;
    }
    return strHex;
}

// Every maximal part of an ill-formed sequence is one U+FFFD, as the Unicode standard (and every browser) has it.
TEST(Utf16OfUtf8, ReplacesEachMaximalIllFormedPartWithOneReplacementCharacter)
{
    struct Case
    {
        const char* pszUtf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"abc", u"abc"},
        {"a\xC3\xA9"
         "b",
         u"a\u00E9b"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"a\xF0\x9F\x98\x80"
         "b",
         u"a\U0001F600b"},
        {"\xEF\xBB\xBF"
         "x",
         u"\uFEFFx"},
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"a\xFE\xFF"
         "b",
         u"a\uFFFD\uFFFDb"},
        {"a\x80\x80"
         "b",
         u"a\uFFFD\uFFFDb"},
        {"a\xC3"
         "b",
         u"a\uFFFDb"}, // cut short
        {"a\xE2\x82"
         "b",
         u"a\uFFFDb"},             // cut short after two of three
        {"a\xE2\x82", u"a\uFFFD"}, // cut short by the end
        {"a\xF0\x9F\x98"
         "b",
         u"a\uFFFDb"}, // three of four
        {"a\xE2\x28\xA1"
         "b",
         u"a\uFFFD(\uFFFDb"},
        {"a\xC0\xAF"
         "b",
         u"a\uFFFD\uFFFDb"}, // overlong '/'
        {"a\xE0\x80\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFDb"}, // overlong NUL (wine makes two)
        {"a\xF0\x80\x80\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFD\uFFFDb"},
        {"a\xED\xA0\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFDb"}, // an encoded surrogate (wine makes two)
        {"a\xF4\x90\x80\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFD\uFFFDb"}, // beyond U+10FFFF
        {"a\xF8\x88\x80\x80\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDb"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Hex(Utf16OfUtf8(c.pszUtf8)), Hex(c.expected)) << c.pszUtf8;
    }
}

// UTF-16 back to UTF-8: what UTF-8 made comes back as it was; a surrogate without its other half, which a name
// on a Windows disk may hold, becomes U+FFFD.
TEST(Utf8OfUtf16, RoundTripsWellFormedTextAndReplacesLoneSurrogates)
{
    for (const char* pszText : {"", "abc",
                                "a\xC3\xA9"
                                "b",
                                "\xE2\x82\xAC", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF", "\xEE\x80\x80"})
    {
        EXPECT_EQ(Utf8OfUtf16(Utf16OfUtf8(pszText)), pszText) << pszText;
    }
    struct Case
    {
        std::u16string units;
        const char* pszUtf8;
    };
    const Case cases[] = {
        {u"a\U0001F600b", "a\xF0\x9F\x98\x80"
                          "b"},
        {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a\xEF\xBF\xBD"
                                                       "b"},                              // a high half alone
        {std::u16string{u'a', char16_t(0xDE00)}, "a\xEF\xBF\xBD"},                        // a low half alone
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // in the wrong order
        {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},                               // cut short by the end
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Utf8OfUtf16(c.units), c.pszUtf8) << Hex(c.units);
    }
}

} // namespace
