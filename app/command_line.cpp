#include "app/command_line.h"

#include "update/files/text.h"

#include <utility>

namespace
{

// The command line is UTF-8. Every special character of the syntax is ASCII, and no byte of a multibyte
// UTF-8 character is below 0x80, so a byte-wise search never takes part of a character for a prefix,
// terminator or quote.
constexpr char kQuote = '"';

bool IsPrefix(char c)
{
    return c == '-' || c == '/';
}

bool IsNameTerminator(char c)
{
    return c == ' ' || c == ':';
}

template <typename Pred> std::size_t FindFirst(std::string_view text, std::size_t from, Pred pred)
{
    for (std::size_t i = from; i < text.size(); ++i)
    {
        if (pred(text[i]))
        {
            return i;
        }
    }
    return std::string_view::npos;
}

// Where the value that starts at nStart (right after the ':') begins and ends: inside quotes up to the closing
// one, or up to the next space; an end of npos runs to the end of the line.
std::pair<std::size_t, std::size_t> FindValue(std::string_view text, std::size_t nStart)
{
    if (text[nStart] == kQuote)
    {
        return {nStart + 1, text.find(kQuote, nStart + 1)};
    }
    return {nStart, text.find(' ', nStart)};
}

bool HasWhiteSpace(std::string_view str)
{
    return str.find_first_of(" \t\r\n\v\f") != std::string_view::npos;
}

} // namespace

CCommandLine::CCommandLine(const char* pszCmdLine, bool bCaseSensitive) : m_bCaseSensitive(bCaseSensitive)
{
    if (pszCmdLine != nullptr)
    {
        Parse(pszCmdLine);
    }
}

void CCommandLine::Parse(const char* pszCmdLine)
{
    if (pszCmdLine == nullptr)
    {
        return;
    }
    m_strCmdLine = pszCmdLine;
    m_switches.clear();
    m_occurrences.clear();

    const std::string_view text(m_strCmdLine);
    const auto add = [this](std::string_view name, std::string_view value)
    {
        if (name.empty())
        {
            return;
        }
        std::string key = m_bCaseSensitive ? std::string(name) : LowerAscii(name);
        m_occurrences.emplace_back(key, std::string(value));
        // emplace keeps an existing entry: the first occurrence of a switch wins.
        m_switches.emplace(std::move(key), std::string(value));
    };

    std::size_t cur = 0;
    while (cur < text.size())
    {
        const std::size_t prefix = FindFirst(text, cur, IsPrefix);
        if (prefix == std::string_view::npos)
        {
            return;
        }
        const std::size_t nameStart = prefix + 1;
        if (nameStart >= text.size())
        {
            return;
        }
        const std::size_t term = FindFirst(text, nameStart, IsNameTerminator);
        if (term == std::string_view::npos)
        {
            add(text.substr(nameStart), {});
            return;
        }
        const std::string_view name = text.substr(nameStart, term - nameStart);
        if (text[term] == ' ' || term + 1 == text.size())
        {
            add(name, {});
            cur = term + 1;
            continue;
        }

        const auto [valueStart, valueEnd] = FindValue(text, term + 1);
        if (valueEnd == std::string_view::npos)
        {
            add(name, text.substr(valueStart));
            return;
        }
        add(name, text.substr(valueStart, valueEnd - valueStart));
        cur = valueEnd + 1;
    }
}

bool CCommandLine::HasSwitch(std::string_view strName) const
{
    const std::string key = m_bCaseSensitive ? std::string(strName) : LowerAscii(strName);
    return m_switches.find(key) != m_switches.end();
}

std::optional<std::string> CCommandLine::GetSwitchValue(std::string_view strName) const
{
    const std::string key = m_bCaseSensitive ? std::string(strName) : LowerAscii(strName);
    const auto it = m_switches.find(key);
    if (it == m_switches.end())
    {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::string> CCommandLine::GetSwitchValues(std::string_view strName) const
{
    const std::string key = m_bCaseSensitive ? std::string(strName) : LowerAscii(strName);
    std::vector<std::string> values;
    for (const auto& [strKey, strValue] : m_occurrences)
    {
        if (strKey == key)
        {
            values.push_back(strValue);
        }
    }
    return values;
}

std::string JoinArguments(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i] == nullptr)
        {
            continue;
        }
        const std::string_view arg(argv[i]);
        if (!text.empty())
        {
            text += ' ';
        }
        // A switch value holding white space is quoted so that the parser keeps it whole; a value that already
        // starts with a quote is taken as written.
        const std::size_t colon = arg.find(':');
        if (!arg.empty() && IsPrefix(arg.front()) && colon != std::string_view::npos &&
            !HasWhiteSpace(arg.substr(0, colon)) && colon + 1 < arg.size() && arg[colon + 1] != kQuote &&
            HasWhiteSpace(arg.substr(colon + 1)))
        {
            text.append(arg.substr(0, colon + 1));
            text += kQuote;
            text.append(arg.substr(colon + 1));
            text += kQuote;
        }
        else
        {
            text.append(arg);
        }
    }
    return text;
}
