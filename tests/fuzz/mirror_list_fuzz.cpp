// mirror.dat from the update server: every mirror (host) it gives is a non-empty piece of the text without
// white space, CR, LF or NUL, no longer than kMirrorFieldMax; every description is cut to that length too and
// holds no LF or NUL; hosts and descriptions pair up.

#include "app/mirror_list.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace
{

bool IsBreakOrNul(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    const MirrorFile file = ParseMirrorList(text);

    FUZZ_REQUIRE(file.hosts.size() == file.descriptions.size());
    for (const std::string& strHost : file.hosts)
    {
        FUZZ_REQUIRE(!strHost.empty() && strHost.size() <= kMirrorFieldMax);
        FUZZ_REQUIRE(text.find(strHost) != std::string_view::npos);
        for (char c : strHost)
        {
            FUZZ_REQUIRE(!IsBreakOrNul(c) && c != ' ' && c != '\t' && c != '\v' && c != '\f');
        }
    }
    for (const std::string& strDescription : file.descriptions)
    {
        FUZZ_REQUIRE(strDescription.size() <= kMirrorFieldMax);
        FUZZ_REQUIRE(strDescription.find('\n') == std::string::npos);
        FUZZ_REQUIRE(strDescription.find('\0') == std::string::npos);
    }
    for (std::size_t i = 0; i < file.hosts.size(); ++i)
    {
        FUZZ_REQUIRE(MirrorAt(file.hosts, static_cast<int>(i)) == file.hosts[i]);
    }
    FUZZ_REQUIRE(!MirrorAt(file.hosts, static_cast<int>(file.hosts.size())));
    FUZZ_REQUIRE(!MirrorAt(file.hosts, -1));
    return 0;
}
