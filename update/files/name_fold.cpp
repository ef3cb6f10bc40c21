#include "update/files/name_fold.h"

#include "update/files/text.h"
#include "update/files/utf16.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Each byte as the key of an ASCII name has it: letters lowered, '/' a backslash, every other byte as it is. As
// arithmetic, so that a loop over a name's bytes is vectorised.
inline unsigned char AsciiKeyByte(unsigned char c)
{
    const auto lowered = static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0));
    return c == '/' ? static_cast<unsigned char>('\\') : lowered;
}

// The same as a table, for a loop that looks at one byte at a time anyway.
constexpr std::array<unsigned char, 256> kAsciiKey = []
{
    std::array<unsigned char, 256> table{};
    for (unsigned n = 0; n < 256; ++n)
    {
        table[n] = static_cast<unsigned char>(n >= 'A' && n <= 'Z' ? n + ('a' - 'A') : n == '/' ? '\\' : n);
    }
    return table;
}();

bool IsDotOrSpace(char c)
{
    return c == '.' || c == ' ';
}

// The bytes no Windows name holds: control characters and < > : " | ? *.
constexpr std::array<bool, 256> kRefusedInName = []
{
    std::array<bool, 256> table{};
    for (unsigned n = 0; n < 0x20; ++n)
    {
        table[n] = true;
    }
    for (const char c : std::string_view("<>:\"|?*"))
    {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

void AppendUtf8(std::string& out, uint32_t nCode)
{
    if (nCode < 0x80)
    {
        // Upper-cased before: 'A'..'Z' are the only ASCII letters left, and are lowered.
        out.push_back(LowerAscii(static_cast<char>(nCode)));
    }
    else if (nCode < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
        out.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    }
    else if (nCode < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
        out.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (nCode >> 18)));
        out.push_back(static_cast<char>(0x80 | ((nCode >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    }
}

// Writes the key of an ASCII path with no part to drop or trim -- its bytes lowered, every separator a backslash --
// to pOut (as many bytes as the path has), and tells whether the path is one: ASCII, not empty, no empty part, no
// part that begins or ends with a dot or a space. For one name (bName) only ASCII and no dot or space at its end
// are asked. Otherwise pOut holds nothing of use.
bool PlainAsciiKey(std::string_view path, char* pOut, bool bName)
{
    const std::size_t nSize = path.size();
    if (nSize == 0)
    {
        return false;
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time, with bit masks of the separators and of what ends a part badly: most paths are short
    // and this is asked of every listed file several times a run.
    if (nSize <= 64)
    {
        const __m128i kSlash = _mm_set1_epi8('/');
        const __m128i kBackslash = _mm_set1_epi8('\\');
        const __m128i kDot = _mm_set1_epi8('.');
        const __m128i kSpace = _mm_set1_epi8(' ');
        const __m128i kA = _mm_set1_epi8('A');
        const __m128i kSignBit = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i kLetters = _mm_set1_epi8(static_cast<char>(26 ^ 0x80));
        const __m128i kCase = _mm_set1_epi8('a' - 'A');
        uint64_t nHigh = 0;
        uint64_t nSeparators = 0;
        uint64_t nEdges = 0; // separators, dots and spaces
        for (std::size_t nAt = 0; nAt < nSize; nAt += 16)
        {
            const std::size_t nLeft = nSize - nAt;
            alignas(16) char tail[16];
            __m128i bytes;
            if (nLeft >= 16)
            {
                bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + nAt));
            }
            else
            {
                std::memset(tail, 'a', sizeof(tail));
                std::memcpy(tail, path.data() + nAt, nLeft);
                bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
            const __m128i separator = _mm_or_si128(_mm_cmpeq_epi8(bytes, kSlash), _mm_cmpeq_epi8(bytes, kBackslash));
            const __m128i trimmed = _mm_or_si128(_mm_cmpeq_epi8(bytes, kDot), _mm_cmpeq_epi8(bytes, kSpace));
            // 'A'..'Z': the byte less 'A' below 26, unsigned (SSE2 compares signed: both sides flipped).
            const __m128i upper = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(bytes, kA), kSignBit), kLetters);
            const __m128i lowered = _mm_add_epi8(bytes, _mm_and_si128(upper, kCase));
            const __m128i out =
                _mm_or_si128(_mm_andnot_si128(separator, lowered), _mm_and_si128(separator, kBackslash));
            nHigh |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << nAt;
            nSeparators |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(separator))) << nAt;
            nEdges |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(separator, trimmed))))
                      << nAt;
            if (nLeft >= 16)
            {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + nAt), out);
            }
            else
            {
                _mm_store_si128(reinterpret_cast<__m128i*>(tail), out);
                std::memcpy(pOut + nAt, tail, nLeft);
            }
        }
        if (bName)
        {
            return nHigh == 0 && !IsDotOrSpace(path.back());
        }
        // Two neighbours, one a separator and the other a separator, a dot or a space; or such a byte at either end.
        const uint64_t nPairs = nSize == 64 ? ~uint64_t{0} >> 1 : (uint64_t{1} << (nSize - 1)) - 1;
        const uint64_t nEnds = uint64_t{1} | (uint64_t{1} << (nSize - 1));
        return nHigh == 0 && (((nSeparators | (nSeparators >> 1)) & nEdges & (nEdges >> 1)) & nPairs) == 0 &&
               (nEdges & nEnds) == 0;
    }
#endif
    unsigned char nHigh = 0;
    for (std::size_t i = 0; i < nSize; ++i)
    {
        const auto c = static_cast<unsigned char>(path[i]);
        nHigh |= c;
        pOut[i] = static_cast<char>(AsciiKeyByte(c));
    }
    if (bName)
    {
        return nHigh < 0x80 && !IsDotOrSpace(pOut[nSize - 1]);
    }
    if (nHigh >= 0x80 || pOut[0] == '\\' || IsDotOrSpace(pOut[0]) || pOut[nSize - 1] == '\\' ||
        IsDotOrSpace(pOut[nSize - 1]))
    {
        return false;
    }
    for (std::size_t i = 0; i + 1 < nSize; ++i)
    {
        const char a = pOut[i];
        const char b = pOut[i + 1];
        if ((a == '\\' || b == '\\') && (a == '\\' || IsDotOrSpace(a)) && (b == '\\' || IsDotOrSpace(b)))
        {
            return false;
        }
    }
    return true;
}

// Appends the key of one name (see WindowsNameKey).
void AppendNameKey(std::string& out, std::string_view name)
{
    // Most names are ASCII: nothing to convert, and the upcase table's ASCII part is plain letter case.
    const std::size_t nStart = out.size();
    out.resize(nStart + name.size());
    if (PlainAsciiKey(name, out.data() + nStart, true))
    {
        return;
    }
    out.resize(nStart);
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    {
        // ASCII with dots or spaces at its end.
        std::size_t nEnd = name.size();
        while (nEnd > 0 && IsDotOrSpace(name[nEnd - 1]))
        {
            --nEnd;
        }
        for (std::size_t i = 0; i < nEnd; ++i)
        {
            out.push_back(static_cast<char>(kAsciiKey[static_cast<unsigned char>(name[i])]));
        }
        return;
    }
    std::u16string units = Utf16OfUtf8(name);
    while (!units.empty() && (units.back() == u'.' || units.back() == u' '))
    {
        units.pop_back();
    }
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        const char16_t unit = UpcaseCodeUnit(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
        {
            AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        }
        else
        {
            AppendUtf8(out, unit);
        }
    }
}

// A part made only of dots and spaces: how many dots it has; -1 for any other part.
int DotsOfDotsAndSpaces(std::string_view part)
{
    if (!part.empty() && part.front() != '.' && part.front() != ' ')
    {
        return -1;
    }
    int nDots = 0;
    for (const char c : part)
    {
        if (c == '.')
        {
            ++nDots;
        }
        else if (c != ' ')
        {
            return -1;
        }
    }
    return nDots;
}

// "CON", "PRN", "AUX", "NUL", "COM1".."COM9", "LPT1".."LPT9" (and with the superscript digits ¹ ² ³, which Windows
// reads as digits there), letter case ignored.
bool IsDeviceBase(std::string_view base)
{
    while (!base.empty() && base.back() == ' ')
    {
        base.remove_suffix(1);
    }
    if (base.size() == 3)
    {
        for (const char* pszDevice : {"con", "prn", "aux", "nul"})
        {
            if (EqualsIgnoreCase(base, pszDevice))
            {
                return true;
            }
        }
        return false;
    }
    if (base.size() < 4 || !(StartsWithIgnoreCase(base, "com") || StartsWithIgnoreCase(base, "lpt")))
    {
        return false;
    }
    const std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

std::string Quoted(std::string_view part)
{
    return "\"" + std::string(part) + "\"";
}

} // namespace

std::string WindowsNameKey(std::string_view strName)
{
    std::string key(strName.size(), '\0');
    if (!PlainAsciiKey(strName, key.data(), true))
    {
        key.clear();
        AppendNameKey(key, strName);
    }
    return key;
}

bool IsOwnWindowsNameKey(std::string_view strName)
{
    unsigned nOther = strName.empty() || IsDotOrSpace(strName.back()) ? 1 : 0;
    for (const char c : strName)
    {
        const auto byte = static_cast<unsigned char>(c);
        nOther |= (byte >= 0x80) | (static_cast<unsigned char>(byte - 'A') < 26) | (byte == '/');
    }
    return nOther == 0;
}

bool HasWindowsNameKey(std::string_view strName, std::string_view key)
{
    const std::size_t nSize = strName.size();
    std::size_t i = 0;
    if (nSize == key.size())
    {
        // As long as the name is ASCII its key is its lowered spelling, byte for byte (a key ends in no dot or
        // space, so neither does a name of its size that equals it). A name whose bytes are the key's is the key's:
        // a key is its own key. Past a byte beyond ASCII the bytes tell nothing (a sequence cut short is a U+FFFD).
        unsigned char nHigh = 0;
        for (; i < nSize; ++i)
        {
            const auto c = static_cast<unsigned char>(strName[i]);
            nHigh |= c;
            if (static_cast<char>(kAsciiKey[c]) != key[i])
            {
                return nHigh >= 0x80 && WindowsNameKey(strName) == key;
            }
        }
        return true;
    }
    // Of another size. Most names of a folder differ from the one asked for in their first letter, and an ASCII one
    // is its key's (unless the name is dots and spaces only, whose key is empty); otherwise an ASCII name matches
    // only by the dots and spaces at its end.
    if (nSize != 0 && !key.empty() && static_cast<unsigned char>(strName[0]) < 0x80 &&
        static_cast<char>(kAsciiKey[static_cast<unsigned char>(strName[0])]) != key[0])
    {
        return false;
    }
    for (; i < nSize; ++i)
    {
        if (static_cast<unsigned char>(strName[i]) >= 0x80)
        {
            return WindowsNameKey(strName) == key;
        }
    }
    std::size_t nEnd = nSize;
    while (nEnd > 0 && IsDotOrSpace(strName[nEnd - 1]))
    {
        --nEnd;
    }
    if (nEnd != key.size())
    {
        return false;
    }
    for (i = 0; i < nEnd; ++i)
    {
        if (static_cast<char>(kAsciiKey[static_cast<unsigned char>(strName[i])]) != key[i])
        {
            return false;
        }
    }
    return true;
}

std::string WindowsPathKey(std::string_view strPath)
{
    // Most paths are ASCII with no part to drop or trim: their key is their lower-case spelling with backslashes.
    // A byte beyond ASCII, an empty part, a part that begins with a dot or a space (".", "..", ".hidden") or one
    // that ends with either takes the way below.
    std::string key(strPath.size(), '\0');
    if (PlainAsciiKey(strPath, key.data(), false))
    {
        return key;
    }
    key.clear();
    std::size_t nNames = 0; // names in key after the ".." parts at its top
    std::size_t nStart = 0;
    while (nStart <= strPath.size())
    {
        std::size_t nEnd = nStart;
        while (nEnd < strPath.size() && !IsSeparator(strPath[nEnd]))
        {
            ++nEnd;
        }
        const std::string_view part = strPath.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        const int nDots = DotsOfDotsAndSpaces(part);
        if (nDots >= 0 && nDots < 2)
        {
            continue; // "", ".", or what Windows trims to nothing
        }
        if (nDots >= 2)
        {
            if (nNames > 0)
            {
                const std::size_t nSlash = key.rfind('\\');
                key.resize(nSlash == std::string::npos ? 0 : nSlash);
                --nNames;
            }
            else
            {
                key += key.empty() ? ".." : "\\..";
            }
            continue;
        }
        if (!key.empty())
        {
            key.push_back('\\');
        }
        AppendNameKey(key, part);
        ++nNames;
    }
    return key;
}

std::optional<std::string> WhyWindowsCannotHold(std::string_view strPath)
{
    // One pass over the bytes; a part is looked at as a whole only at its end, and as a device name only when it
    // begins as one may.
    std::size_t nStart = 0;
    for (std::size_t i = 0; i <= strPath.size(); ++i)
    {
        if (i < strPath.size() && !IsSeparator(strPath[i]))
        {
            if (kRefusedInName[static_cast<unsigned char>(strPath[i])])
            {
                std::size_t nEnd = i;
                while (nEnd < strPath.size() && !IsSeparator(strPath[nEnd]))
                {
                    ++nEnd;
                }
                const std::string_view part = strPath.substr(nStart, nEnd - nStart);
                const auto byte = static_cast<unsigned char>(strPath[i]);
                if (byte < 0x20)
                {
                    char szCode[8];
                    std::snprintf(szCode, sizeof(szCode), "0x%02x", byte);
                    return std::string("a name holds the control character ") + szCode +
                           ", which Windows does not allow in a name";
                }
                return Quoted(part) + " holds " + std::string(1, strPath[i]) +
                       ", which Windows does not allow in a name (< > : \" | ? * and control characters)";
            }
            continue;
        }
        const std::string_view part = strPath.substr(nStart, i - nStart);
        nStart = i + 1;
        if (part.empty() || part == "." || part == "..")
        {
            continue;
        }
        const char first = LowerAscii(part.front());
        if ((first == 'c' || first == 'p' || first == 'a' || first == 'n' || first == 'l') && part.size() >= 3 &&
            IsDeviceBase(part.substr(0, part.find('.'))))
        {
            return Quoted(part) +
                   " is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension)";
        }
        if (IsDotOrSpace(part.back()))
        {
            return Quoted(part) + " ends with a " + (part.back() == '.' ? "dot" : "space") +
                   ", which Windows drops from a name";
        }
    }
    return std::nullopt;
}

std::string CWindowsClash::Describe() const
{
    if (bFileAndFolder)
    {
        return strFirst + " and " + strSecond + ", which Windows cannot hold: " + strFirst +
               " would be a file and a folder";
    }
    return strFirst + " and " + strSecond + ", which name one file on Windows";
}

std::optional<CWindowsClash> FindWindowsClash(const std::vector<std::string_view>& paths)
{
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const std::string_view path : paths)
    {
        keys.push_back(WindowsPathKey(path));
    }
    return FindWindowsClash(paths, std::vector<std::string_view>(keys.begin(), keys.end()));
}

namespace
{

struct CKeyHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

} // namespace

std::optional<CWindowsClash> FindWindowsClash(const std::vector<std::string_view>& paths,
                                              const std::vector<std::string_view>& keys)
{
    std::unordered_map<std::string_view, std::size_t, CKeyHash, std::equal_to<>> byKey;
    byKey.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        const auto [it, bInserted] = byKey.emplace(keys[i], i);
        if (!bInserted)
        {
            return CWindowsClash{std::string(paths[it->second]), std::string(paths[i]), false};
        }
    }
    // A listed file whose key begins a folder of another's: the other needs it as a folder. Each folder is asked
    // about once (most files share theirs).
    std::unordered_map<std::string_view, bool, CKeyHash, std::equal_to<>> folders;
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        const std::string_view key = keys[i];
        for (std::size_t nSlash = key.find('\\'); nSlash != std::string_view::npos; nSlash = key.find('\\', nSlash + 1))
        {
            const std::string_view folder = key.substr(0, nSlash);
            if (!folders.emplace(folder, true).second)
            {
                continue;
            }
            const auto it = byKey.find(folder);
            if (it != byKey.end())
            {
                return CWindowsClash{std::string(paths[it->second]), std::string(paths[i]), true};
            }
        }
    }
    return std::nullopt;
}
