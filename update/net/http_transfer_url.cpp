/*
 * Builds the address to send in one pass: the part before the path is copied as it stands, then
 * each later byte is passed through, turned into a slash or written as a percent code. The
 * character tests decide which bytes pass, and no state outlives a call.
 */
#include "update/net/http_transfer_url.h"

namespace
{

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool IsSubDelim(unsigned char c)
{
    switch (c)
    {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// A byte that may stand in a path segment as it is, plus the separator.
bool IsPathByte(unsigned char c)
{
    return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}

void AppendEncoded(std::string& out, unsigned char c)
{
    // The unsigned byte keeps both halves within 0 to 15 as indexes: 0xE9 gives "%E9".
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

} // namespace

std::string NormaliseTransferUrl(std::string_view strUrl)
{
    std::string out;
    out.reserve(strUrl.size() + 16);

    std::size_t nAuthority = 0;
    if (const std::size_t nScheme = strUrl.find("://"); nScheme != std::string_view::npos)
    {
        nAuthority = nScheme + 3;
    }
    std::size_t nPath = strUrl.find_first_of("/\\?", nAuthority);
    if (nPath == std::string_view::npos)
    {
        nPath = strUrl.size();
    }
    out.append(strUrl.substr(0, nPath));

    for (std::size_t i = nPath; i < strUrl.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(strUrl[i]);
        if (c == '\\')
        {
            out.push_back('/');
        }
        else if (IsPathByte(c))
        {
            out.push_back(static_cast<char>(c));
        }
        else
        {
            AppendEncoded(out, c);
        }
    }
    return out;
}
