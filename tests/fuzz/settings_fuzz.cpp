// updater.ini and the -server switch: whatever the file and the command line hold, loading never crashes; when
// it succeeds, every setting passes the address rule (CheckAddressPart) and came from the build-time default,
// the file or the switch, and the pack thread count is at most 64; when it fails, it says why.

#include "app/command_line.h"
#include "app/settings.h"
#include "build_settings.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

bool CameFrom(const std::string& strValue, std::string_view strDefault, std::string_view source)
{
    return strValue == strDefault || source.find(strValue) != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    // The input is the file, then optionally a NUL and the command line.
    const std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nNul = input.find('\0');
    const std::string_view ini = input.substr(0, nNul);
    const std::string strCommandLine(nNul == std::string_view::npos ? std::string_view() : input.substr(nNul + 1));

    const std::filesystem::path iniPath = ScratchFolder() / "updater.ini";
    WriteWholeFile(iniPath, ini);
    const CCommandLine cmdLine(strCommandLine.c_str(), false);
    // The switch's text ends at its first NUL, like the parser's.
    const std::string_view commandLine(strCommandLine.c_str());

    CSettings settings;
    std::string strError;
    if (!LoadSettings(iniPath.string(), cmdLine, settings, strError))
    {
        FUZZ_REQUIRE(!strError.empty());
        return 0;
    }
    FUZZ_REQUIRE(strError.empty());
    FUZZ_REQUIRE(CheckAddressPart(settings.strUpdateServer) == EAddressProblem::None);
    FUZZ_REQUIRE(CheckAddressPart(settings.strVoteHost) == EAddressProblem::None);
    FUZZ_REQUIRE(CheckAddressPart(settings.strVoteId) == EAddressProblem::None);
    FUZZ_REQUIRE(CameFrom(settings.strUpdateServer, VARNHOLT_DEFAULT_UPDATE_SERVER, ini) ||
                 commandLine.find(settings.strUpdateServer) != std::string_view::npos);
    FUZZ_REQUIRE(CameFrom(settings.strVoteHost, VARNHOLT_DEFAULT_VOTE_HOST, ini));
    FUZZ_REQUIRE(CameFrom(settings.strVoteId, VARNHOLT_DEFAULT_VOTE_ID, ini));
    FUZZ_REQUIRE(settings.nPackThreads <= 64);
    return 0;
}
