/*
 * Converts text between UTF-8 and UTF-16 in two templates, one for each direction, which thin
 * public functions instantiate for char16_t and, on Windows, for wchar_t. Each walks its input
 * once from front to back. Neither can report an error: ill-formed input comes out as U+FFFD, so a
 * round trip gives back the same text only when the input was well formed.
 */
#include "update/files/utf16.h"

#include <cstdint>

namespace
{

constexpr char32_t kReplacement = 0xFFFD;

template <class Text> Text Utf16Of(std::string_view strUtf8)
{
    using Unit = typename Text::value_type;
    Text units;
    // Enough for the whole result: one to three bytes give one unit, four bytes give two, and a
    // replacement uses up at least one byte.
    units.reserve(strUtf8.size());
    std::size_t i = 0;
    while (i < strUtf8.size())
    {
        const auto lead = static_cast<unsigned char>(strUtf8[i]);
        if (lead < 0x80)
        {
            units.push_back(static_cast<Unit>(lead));
            ++i;
            continue;
        }
        // The bytes that may follow the lead: the first of them narrowed where a wider range would make an overlong
        // form (E0, F0), a surrogate (ED) or a value beyond U+10FFFF (F4).
        int nFollow = 0;
        uint32_t nCode = 0;
        unsigned char nLow = 0x80;
        unsigned char nHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            nFollow = 1;
            nCode = lead & 0x1F;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            nFollow = 2;
            nCode = lead & 0x0F;
            nLow = lead == 0xE0 ? 0xA0 : 0x80;
            nHigh = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            nFollow = 3;
            nCode = lead & 0x07;
            nLow = lead == 0xF0 ? 0x90 : 0x80;
            nHigh = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
        {
            // Reached by a stray following byte (80 to BF) and by C0, C1 and F5 to FF, which begin
            // no well-formed character. One byte is skipped, so reading resumes at the next.
            units.push_back(static_cast<Unit>(kReplacement));
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool bWhole = true;
        for (int k = 0; k < nFollow; ++k, ++j)
        {
            const auto next = j < strUtf8.size() ? static_cast<unsigned char>(strUtf8[j]) : 0;
            // For E2 82 41 the byte 82 fits and 41 does not, so j stops at 41: the result is one
            // U+FFFD and then "A". Since j starts past the lead, the outer loop moves on even when
            // nothing fits.
            if (j >= strUtf8.size() || next < nLow || next > nHigh)
            {
                bWhole = false;
                break;
            }
            // The narrowed range holds for the first following byte only; later ones may be
            // anything from 80 to BF.
            nLow = 0x80;
            nHigh = 0xBF;
            // Six bits come in with each byte. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
            nCode = (nCode << 6) | (next & 0x3F);
        }
        // A sequence cut short is one U+FFFD; the byte that cut it begins the next.
        i = j;
        if (!bWhole)
        {
            units.push_back(static_cast<Unit>(kReplacement));
        }
        else if (nCode >= 0x10000)
        {
            // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
            // give DE00.
            nCode -= 0x10000;
            units.push_back(static_cast<Unit>(0xD800 + (nCode >> 10)));
            units.push_back(static_cast<Unit>(0xDC00 + (nCode & 0x3FF)));
        }
        else
        {
            units.push_back(static_cast<Unit>(nCode));
        }
    }
    return units;
}

template <class View> std::string Utf8Of(View units)
{
    std::string strUtf8;
    // Only a starting size: one unit can take three bytes, so the string may still grow.
    strUtf8.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        char32_t nCode = static_cast<char16_t>(units[i]);
        // The length is checked before the next unit is read, so a high surrogate at the very end
        // falls to the branch below and is replaced.
        if (nCode >= 0xD800 && nCode <= 0xDBFF && i + 1 < units.size() &&
            static_cast<char16_t>(units[i + 1]) >= 0xDC00 && static_cast<char16_t>(units[i + 1]) <= 0xDFFF)
        {
            // The ++i uses up the low half, which the loop would otherwise meet again as a lone
            // surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            nCode = 0x10000 + ((nCode - 0xD800) << 10) + (static_cast<char16_t>(units[++i]) - 0xDC00);
        }
        else if (nCode >= 0xD800 && nCode <= 0xDFFF)
        {
            nCode = kReplacement;
        }
        if (nCode < 0x80)
        {
            strUtf8.push_back(static_cast<char>(nCode));
        }
        else if (nCode < 0x800)
        {
            strUtf8.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
            strUtf8.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
        }
        else if (nCode < 0x10000)
        {
            strUtf8.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
            strUtf8.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
            strUtf8.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
        }
        else
        {
            strUtf8.push_back(static_cast<char>(0xF0 | (nCode >> 18)));
            strUtf8.push_back(static_cast<char>(0x80 | ((nCode >> 12) & 0x3F)));
            strUtf8.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
            strUtf8.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
        }
    }
    return strUtf8;
}

} // namespace

std::u16string Utf16OfUtf8(std::string_view strUtf8)
{
    return Utf16Of<std::u16string>(strUtf8);
}

std::string Utf8OfUtf16(std::u16string_view units)
{
    return Utf8Of(units);
}

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "a Windows wide string is UTF-16");

std::wstring WideFromUtf8(std::string_view strUtf8)
{
    return Utf16Of<std::wstring>(strUtf8);
}

std::string Utf8FromWide(std::wstring_view wstrText)
{
    return Utf8Of(wstrText);
}
#endif
