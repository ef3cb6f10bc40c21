#include "update/files/name_fold.h"

#include "update/files/text.h"
#include "update/files/utf16.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace
{

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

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

// Appends the key of one name (see WindowsNameKey).
void AppendNameKey(std::string& out, std::string_view name)
{
    std::size_t nEnd = name.size();
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    {
        // Most names: nothing to convert, and the upcase table's ASCII part is plain letter case.
        while (nEnd > 0 && (name[nEnd - 1] == '.' || name[nEnd - 1] == ' '))
        {
            --nEnd;
        }
        for (std::size_t i = 0; i < nEnd; ++i)
        {
            out.push_back(LowerAscii(name[i]));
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
    std::string key;
    key.reserve(strName.size());
    AppendNameKey(key, strName);
    return key;
}

std::string WindowsPathKey(std::string_view strPath)
{
    std::string key;
    key.reserve(strPath.size());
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
        if (part.empty() || part == "." || part == "..")
        {
            continue;
        }
        for (const char c : part)
        {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20)
            {
                char szCode[8];
                std::snprintf(szCode, sizeof(szCode), "0x%02x", byte);
                return std::string("a name holds the control character ") + szCode +
                       ", which Windows does not allow in a name";
            }
            if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            {
                return Quoted(part) + " holds " + std::string(1, c) +
                       ", which Windows does not allow in a name (< > : \" | ? * and control characters)";
            }
        }
        if (IsDeviceBase(part.substr(0, part.find('.'))))
        {
            return Quoted(part) +
                   " is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any extension)";
        }
        if (part.back() == '.' || part.back() == ' ')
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
    std::unordered_map<std::string, std::size_t> byKey;
    byKey.reserve(paths.size());
    std::vector<const std::string*> keys(paths.size(), nullptr);
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        const auto [it, bInserted] = byKey.emplace(WindowsPathKey(paths[i]), i);
        if (!bInserted)
        {
            return CWindowsClash{std::string(paths[it->second]), std::string(paths[i]), false};
        }
        keys[i] = &it->first;
    }
    // A listed file whose key begins a folder of another's: the other needs it as a folder.
    for (std::size_t i = 0; i < paths.size(); ++i)
    {
        const std::string& key = *keys[i];
        for (std::size_t nSlash = key.find('\\'); nSlash != std::string::npos; nSlash = key.find('\\', nSlash + 1))
        {
            const auto it = byKey.find(key.substr(0, nSlash));
            if (it != byKey.end())
            {
                return CWindowsClash{std::string(paths[it->second]), std::string(paths[i]), true};
            }
        }
    }
    return std::nullopt;
}
