/*
 * Turns an HTML page held as one byte string into plain UTF-8 text, without building a tree.
 * NewsTextFromHtml first settles the encoding, then goes from one '<' or '&' to the next and hands
 * the characters between them to a CTextBuilder. References go through DecodeReference; tags
 * become breaks, paragraphs or spaces, or pass without effect. The builder holds back spaces and
 * line breaks until a character follows them, which lets white space collapse across tags and
 * makes Take the last call to be made.
 */
#include "browser/win32/news_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace
{

// Appends one code point as one to four bytes: the lead byte carries the top bits, each following
// byte six more. 0x20AC, for example, gives E2 82 AC.
void AppendUtf8(std::string& strOut, std::uint32_t nCode)
{
    // Zero, surrogates and values past the end of Unicode have no place in the output and become
    // U+FFFD, so the result stays valid UTF-8 whatever number a reference held.
    if (nCode == 0 || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
    {
        nCode = 0xFFFD;
    }
    if (nCode < 0x80)
    {
        strOut += static_cast<char>(nCode);
    }
    else if (nCode < 0x800)
    {
        strOut += static_cast<char>(0xC0 | (nCode >> 6));
        strOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
    else if (nCode < 0x10000)
    {
        strOut += static_cast<char>(0xE0 | (nCode >> 12));
        strOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
    else
    {
        strOut += static_cast<char>(0xF0 | (nCode >> 18));
        strOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

// Strict check of the whole text: one bad sequence makes the caller read the page as Windows-1252.
// Pure ASCII and empty text pass.
bool IsUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t nMore = 0;
        std::uint32_t nMin = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
        // character. nMore is the number of bytes to follow, nMin the smallest code that needs
        // that many.
        if (c >= 0xC2 && c <= 0xDF)
        {
            nMore = 1;
            nMin = 0x80;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            nMore = 2;
            nMin = 0x800;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            nMore = 3;
            nMin = 0x10000;
        }
        else
        {
            return false;
        }
        // The last byte of the sequence is at i + nMore and must lie inside the text, so a
        // character cut off at the end fails here before it is read.
        if (i + nMore >= text.size())
        {
            return false;
        }
        // The mask keeps the payload of the lead byte: 0x1F for one following byte, 0x0F for two,
        // 0x07 for three.
        std::uint32_t nCode = c & (0x3F >> nMore);
        for (std::size_t k = 1; k <= nMore; ++k)
        {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
            {
                return false;
            }
            nCode = (nCode << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, codes past U+10FFFF and surrogates. E0 80 80, for example,
        // decodes to 0, below the 0x800 that three bytes must reach.
        if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        {
            return false;
        }
        i += nMore + 1;
    }
    return true;
}

// Windows-1252's characters at 0x80-0x9F; the rest of the code page is Latin-1.
constexpr std::array<std::uint16_t, 32> kCp1252High = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string Utf8FromCp1252(std::string_view text)
{
    std::string strOut;
    // Leaves an eighth extra for characters that grow to two or three bytes; more than that just
    // reallocates.
    strOut.reserve(text.size() + text.size() / 8);
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
        {
            strOut += ch;
        }
        else if (c < 0xA0)
        {
            // Byte 0x93, for example, takes entry 19, U+201C. The five bytes without a character
            // in the table come out as U+FFFD.
            AppendUtf8(strOut, kCp1252High[c - 0x80]);
        }
        else
        {
            // From 0xA0 up the byte value is the code point: 0xE4 becomes C3 A4.
            AppendUtf8(strOut, c);
        }
    }
    return strOut;
}

// ASCII only and independent of the locale; bytes of multi-byte characters pass unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct CNamedEntity
{
    // The name as written between '&' and ';', with its case: "auml" and "Auml" are different
    // letters.
    std::string_view strName;
    std::uint32_t nCode;
};

// A no-break space is entered as a plain space so that it collapses with the white space around
// it.
constexpr CNamedEntity kEntities[] = {
    {"amp", '&'},     {"lt", '<'},      {"gt", '>'},       {"quot", '"'},      {"apos", '\''},    {"nbsp", ' '},
    {"copy", 0xA9},   {"reg", 0xAE},    {"trade", 0x2122}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
    {"laquo", 0xAB},  {"raquo", 0xBB},  {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
    {"bull", 0x2022}, {"middot", 0xB7}, {"euro", 0x20AC},  {"deg", 0xB0},      {"auml", 0xE4},    {"ouml", 0xF6},
    {"uuml", 0xFC},   {"Auml", 0xC4},   {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"szlig", 0xDF},   {"eacute", 0xE9},
    {"egrave", 0xE8}, {"agrave", 0xE0}, {"aacute", 0xE1},  {"ccedil", 0xE7},   {"Eacute", 0xC9},  {"iexcl", 0xA1},
    {"iquest", 0xBF}, {"times", 0xD7},  {"shy", 0xAD},
};

// The character reference at text[nPos] ('&'): appends what it stands for and returns its length, or 0 when it
// is none (the '&' then stands for itself).
std::size_t DecodeReference(std::string_view text, std::size_t nPos, std::string& strOut)
{
    // The longest reference read is "&#x10FFFF;" or a name of the table's length: a ';' further on ends none.
    constexpr std::size_t kLongestReference = 12;
    // The window holds 12 characters counting the '&', so a stray '&' in running text does not
    // pair up with a semicolon far behind it. An empty name, as in "&;", is no reference either.
    const std::size_t nEnd = text.substr(0, nPos + kLongestReference).find(';', nPos + 1);
    if (nEnd == std::string_view::npos || nEnd == nPos + 1)
    {
        return 0;
    }
    const std::string_view strName = text.substr(nPos + 1, nEnd - nPos - 1);
    if (strName[0] == '#')
    {
        // Without the 'x' the digits are decimal and start right after the '#'.
        const bool bHex = strName.size() > 1 && (strName[1] == 'x' || strName[1] == 'X');
        const std::string_view strDigits = strName.substr(bHex ? 2 : 1);
        if (strDigits.empty())
        {
            return 0;
        }
        std::uint32_t nCode = 0;
        for (const char c : strDigits)
        {
            std::uint32_t nDigit = 0;
            if (c >= '0' && c <= '9')
            {
                nDigit = static_cast<std::uint32_t>(c - '0');
            }
            else if (bHex && Lower(c) >= 'a' && Lower(c) <= 'f')
            {
                nDigit = static_cast<std::uint32_t>(Lower(c) - 'a' + 10);
            }
            else
            {
                return 0;
            }
            // Holding the value at 0x110000, just past the last code point, keeps a long run of
            // digits from wrapping round to a valid character. AppendUtf8 then turns it into
            // U+FFFD.
            nCode = std::min<std::uint32_t>(nCode * (bHex ? 16 : 10) + nDigit, 0x110000);
        }
        // As HTML reads them: white space and the no-break space are spaces, 128-159 are Windows-1252's
        // characters, other control characters are dropped.
        if (nCode == '\t' || nCode == '\n' || nCode == '\f' || nCode == '\r' || nCode == 0xA0)
        {
            nCode = ' ';
        }
        else if (nCode >= 0x80 && nCode < 0xA0)
        {
            // "&#150;" is 0x96 and takes entry 22, U+2013, the dash that such pages mean.
            nCode = kCp1252High[nCode - 0x80];
        }
        // A dropped control character appends nothing, yet the length is still returned, so the
        // reference disappears from the text.
        if (nCode >= 0x20 && nCode != 0x7F)
        {
            AppendUtf8(strOut, nCode);
        }
        else if (nCode == 0)
        {
            AppendUtf8(strOut, 0xFFFD);
        }
        return nEnd - nPos + 1;
    }
    // Names outside the table return 0, and the caller then shows the reference as it was written.
    for (const CNamedEntity& entity : kEntities)
    {
        if (entity.strName == strName)
        {
            AppendUtf8(strOut, entity.nCode);
            return nEnd - nPos + 1;
        }
    }
    return 0;
}

bool IsOneOf(std::string_view strName, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), strName) != names.end();
}

// Builds the text line by line: white space collapsed, breaks and paragraph breaks kept at most once each.
class CTextBuilder
{
public:
    // Adds characters of the page itself. Inside preformatted text a newline ends the line and
    // spaces are stored at once; elsewhere white space just leaves a mark for Put.
    void Text(std::string_view text, bool bPre)
    {
        for (const char c : text)
        {
            if (bPre)
            {
                if (c == '\n')
                {
                    Break();
                }
                else if (c != '\r')
                {
                    Put(c);
                }
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            {
                // White space at the start of a line leaves no mark, so lines do not begin with a
                // collapsed space.
                m_bSpace = !m_strLine.empty();
            }
            else
            {
                Put(c);
            }
        }
    }
    // Adds the result of a reference. Its space joins the one already waiting: "a &nbsp; b"
    // becomes "a b".
    void Decoded(const std::string& strText)
    {
        for (const char c : strText)
        {
            if (c == ' ')
            {
                m_bSpace = !m_strLine.empty();
            }
            else
            {
                Put(c);
            }
        }
    }
    void Break()
    {
        EndLine();
        // The larger value wins, so a <br> after a paragraph end does not shrink the empty line:
        // "a</p><br>b" gives "a", an empty line, "b".
        m_nBreaks = std::max(m_nBreaks, 1);
    }
    void Paragraph()
    {
        EndLine();
        // Two newlines make one empty line. Setting the number rather than adding to it keeps
        // "</p><p>" from doubling the gap.
        m_nBreaks = 2;
    }
    // Finishes the line still open and moves the text out, so the builder is spent afterwards.
    std::string Take()
    {
        EndLine();
        return std::move(m_strText);
    }

private:
    // The waiting space is written just before the next visible character, so one at the end of a
    // line is never stored.
    void Put(char c)
    {
        if (m_bSpace)
        {
            m_strLine += ' ';
        }
        m_bSpace = false;
        m_strLine += c;
    }
    void EndLine()
    {
        // Spaces stored from preformatted text can still end a line and are cut here.
        while (!m_strLine.empty() && m_strLine.back() == ' ')
        {
            m_strLine.pop_back();
        }
        if (!m_strLine.empty())
        {
            // The breaks before a line go in only with a line after them: none at the end, none for a line of
            // nothing but spaces.
            if (!m_strText.empty())
            {
                // Text that began with breaks gets no empty lines on top, because the first line
                // is added without any.
                m_strText.append(static_cast<std::size_t>(std::max(m_nBreaks, 1)), '\n');
            }
            m_strText += m_strLine;
            m_strLine.clear();
            m_nBreaks = 0;
        }
        m_bSpace = false;
    }

    // The finished lines, without a newline at the end.
    std::string m_strText;
    // The line being built; it moves to m_strText in EndLine.
    std::string m_strLine;
    // Newlines owed before the next line that has text: 0, 1 or 2.
    int m_nBreaks = 0;
    // White space was seen and is to be written as one space if more text follows on this line.
    bool m_bSpace = false;
};

} // namespace

std::string NewsTextFromHtml(std::string_view html)
{
    // The byte order mark is valid UTF-8 and would otherwise show up as an invisible first
    // character.
    if (html.substr(0, 3) == "\xEF\xBB\xBF")
    {
        html.remove_prefix(3);
    }
    // Declared outside the block because html becomes a view of it and must stay valid to the end
    // of the function.
    std::string strConverted;
    if (!IsUtf8(html))
    {
        strConverted = Utf8FromCp1252(html);
        html = strConverted;
    }

    CTextBuilder text;
    int nPreDepth = 0;
    std::size_t nPos = 0;
    while (nPos < html.size())
    {
        const std::size_t nTag = html.find_first_of("<&", nPos);
        // The run may be empty, as between two adjoining tags, and then adds nothing. Without a
        // further '<' or '&' it is the rest of the page.
        text.Text(html.substr(nPos, nTag == std::string_view::npos ? std::string_view::npos : nTag - nPos),
                  nPreDepth > 0);
        if (nTag == std::string_view::npos)
        {
            break;
        }
        nPos = nTag;
        if (html[nPos] == '&')
        {
            std::string strDecoded;
            const std::size_t nLength = DecodeReference(html, nPos, strDecoded);
            if (nLength == 0)
            {
                // Stepping over the '&' alone lets what follows it be read as ordinary text.
                text.Text("&", nPreDepth > 0);
                ++nPos;
            }
            else
            {
                text.Decoded(strDecoded);
                nPos += nLength;
            }
            continue;
        }
        if (html.compare(nPos, 4, "<!--") == 0)
        {
            const std::size_t nEnd = html.find("-->", nPos + 4);
            // A comment that is not closed takes the rest of the page with it.
            nPos = nEnd == std::string_view::npos ? html.size() : nEnd + 3;
            continue;
        }
        // A tag: its name, then up to its '>' outside quoted attribute values.
        std::size_t i = nPos + 1;
        const bool bClosing = i < html.size() && html[i] == '/';
        if (bClosing)
        {
            ++i;
        }
        std::string strName;
        while (i < html.size() && ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z') ||
                                   (html[i] >= '0' && html[i] <= '9')))
        {
            strName += Lower(html[i++]);
        }
        // In "a < b" no name follows, so the '<' is kept. "</>", "<!DOCTYPE ...>" and "<?xml
        // ...?>" have no name either but are skipped as tags.
        if (strName.empty() && !bClosing && (i >= html.size() || (html[i] != '!' && html[i] != '?')))
        {
            // A '<' that opens no tag is text.
            text.Text("<", nPreDepth > 0);
            ++nPos;
            continue;
        }
        char cQuote = 0;
        // Without the quote tracking, the '>' in alt="a > b" would end the tag early and spill the
        // rest of the attribute into the text.
        while (i < html.size() && (cQuote != 0 || html[i] != '>'))
        {
            if (cQuote != 0)
            {
                cQuote = html[i] == cQuote ? 0 : cQuote;
            }
            else if (html[i] == '"' || html[i] == '\'')
            {
                cQuote = html[i];
            }
            ++i;
        }
        nPos = i < html.size() ? i + 1 : html.size();

        // The content of these elements is left out. It is not scanned for tags, since a '<' in a
        // script would be taken for one.
        if (!bClosing && IsOneOf(strName, {"script", "style", "title", "template", "textarea"}))
        {
            // Raw text up to the element's end tag.
            std::size_t nEnd = nPos;
            while (true)
            {
                nEnd = html.find("</", nEnd);
                if (nEnd == std::string_view::npos)
                {
                    nPos = html.size();
                    break;
                }
                std::size_t k = 0;
                // strName is in lower case already, so lowering the page's side makes "</SCRIPT"
                // end a "<script".
                while (k < strName.size() && nEnd + 2 + k < html.size() && Lower(html[nEnd + 2 + k]) == strName[k])
                {
                    ++k;
                }
                if (k == strName.size())
                {
                    const std::size_t nClose = html.find('>', nEnd);
                    nPos = nClose == std::string_view::npos ? html.size() : nClose + 1;
                    break;
                }
                // Another "</" inside the content: the search goes on behind it.
                nEnd += 2;
            }
            if (strName == "textarea")
            {
                text.Break();
            }
            continue;
        }
        if (strName == "pre")
        {
            // A count rather than a flag, so nested elements work. It stops at 0, or a stray
            // </pre> would cancel the next <pre>.
            nPreDepth = std::max(0, nPreDepth + (bClosing ? -1 : 1));
            text.Paragraph();
        }
        else if (IsOneOf(strName, {"p",      "h1",   "h2",  "h3",    "h4",     "h5",      "h6",       "blockquote",
                                   "table",  "ul",   "ol",  "dl",    "hr",     "section", "article",  "header",
                                   "footer", "main", "nav", "aside", "figure", "form",    "fieldset", "address"}))
        {
            // Opening and closing tags both come here; the second has no further effect when no
            // text lies between them.
            text.Paragraph();
        }
        else if (IsOneOf(strName,
                         {"br", "div", "li", "tr", "dt", "dd", "caption", "figcaption", "option", "body", "center"}))
        {
            text.Break();
        }
        else if (IsOneOf(strName, {"td", "th"}) && !bClosing)
        {
            // Keeps neighbouring cells apart: "<td>a</td><td>b</td>" gives "a b". Before the first
            // cell of a line the space is dropped.
            text.Text(" ", false);
        }
    }
    return text.Take();
}
