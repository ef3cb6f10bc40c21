#include "app/mirror_list.h"

#include "update/net/http_transfer.h"

#include <algorithm>
#include <utility>

namespace
{

bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void ParseLine(std::string_view line, MirrorFile& file)
{
    // A NUL ends the line's text, as it would for any reader of C strings; no host or description holds one.
    line = line.substr(0, line.find('\0'));
    std::size_t nStart = 0;
    while (nStart < line.size() && IsWhitespace(line[nStart]))
    {
        ++nStart;
    }
    // A line of nothing but whitespace takes no index, which includes the lone '\r' of an empty
    // line in a CRLF file.
    if (nStart == line.size())
    {
        return;
    }
    std::size_t nEnd = nStart;
    while (nEnd < line.size() && !IsWhitespace(line[nEnd]))
    {
        ++nEnd;
    }
    const std::string_view host = line.substr(nStart, nEnd - nStart);

    // The description is counted from the line's first character, not from the host's: a line that begins
    // with whitespace shifts it. The offset uses the host as written, before any cut.
    const std::size_t nDescription = host.size() + 1;
    // For "ab.c Foo" the host has 4 characters, so the description starts at 5: "Foo". With a tab
    // in front, offset 5 is the space, and the description becomes " Foo". A line that ends with
    // its host gets an empty description, which keeps the lists equally long.
    std::string_view description = nDescription < line.size() ? line.substr(nDescription) : std::string_view{};
    if (!description.empty() && (description.back() == '\r' || description.back() == '\n'))
    {
        description.remove_suffix(1);
    }

    file.descriptions.emplace_back(description.substr(0, kMirrorFieldMax));
    file.hosts.emplace_back(host.substr(0, kMirrorFieldMax));
}

} // namespace

std::optional<std::string> MirrorAt(const MirrorList& mirrors, int nIndex)
{
    // The range tests must stay ahead of the element access. An index of -1, the selector's
    // "nothing selected", ends here.
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= mirrors.size() || mirrors[nIndex].empty())
    {
        return std::nullopt;
    }
    return mirrors[static_cast<std::size_t>(nIndex)];
}

MirrorList OtherMirrors(const MirrorList& mirrors, int nSelection)
{
    // Without a usable selection this is empty and differs from every string, so the loop then
    // drops just empty hosts and repeats.
    const std::optional<std::string> selected = MirrorAt(mirrors, nSelection);
    MirrorList others;
    for (const std::string& strHost : mirrors)
    {
        // Hosts are compared by text, not by index: from {a, b, a, b} with item 0 selected, {b}
        // remains.
        if (!strHost.empty() && strHost != selected && std::find(others.begin(), others.end(), strHost) == others.end())
        {
            others.push_back(strHost);
        }
    }
    return others;
}

MirrorFile ParseMirrorList(std::string_view text)
{
    MirrorFile file;
    std::size_t nPos = 0;
    while (nPos < text.size())
    {
        std::size_t nEnd = text.find('\n', nPos);
        if (nEnd == std::string_view::npos)
        {
            nEnd = text.size();
        }
        if (nEnd > nPos)
        {
            ParseLine(text.substr(nPos, nEnd - nPos), file);
        }
        // After a last line without a line feed this is one past the text's size, which ends the
        // loop before another substr.
        nPos = nEnd + 1;
    }
    return file;
}

std::string MirrorListUrl(const std::string& strUpdateServer)
{
    return "http://" + strUpdateServer + "/varnholt/updates/mirror.dat";
}

MirrorListResult LoadMirrorList(const std::string& strUpdateServer, std::stop_token stop)
{
    MirrorListResult result;
    const std::string strText =
        DownloadText(MirrorListUrl(strUpdateServer),
                     CTransferTarget{nullptr, std::move(stop), kMirrorListConnectTimeoutMs}, kMaxMirrorListBytes)
            .body.value_or(std::string());
    result.bFetched = !strText.empty();
    result.file = ParseMirrorList(strText);
    return result;
}
