// Switches from the command line: every switch name and value the parser gives is a piece of the text it was
// given (the name lowered unless case counts); the same holds for arguments joined by JoinArguments; and the
// console front end accepts only options that go together, with a mirror host that may go into an address.

#include "app/command_line.h"
#include "app/console_main.h"
#include "app/settings.h"
#include "fuzz_support.h"
#include "update/files/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace
{

void CheckSwitches(const CCommandLine& cmdLine, std::string_view text, bool bCaseSensitive)
{
    const std::string strLowered = LowerAscii(text);
    const std::string_view names = bCaseSensitive ? text : std::string_view(strLowered);
    for (const auto& [strName, strValue] : cmdLine.GetSwitches())
    {
        FUZZ_REQUIRE(!strName.empty());
        FUZZ_REQUIRE(names.find(strName) != std::string_view::npos);
        FUZZ_REQUIRE(text.find(strValue) != std::string_view::npos);
        FUZZ_REQUIRE(cmdLine.HasSwitch(strName));
        FUZZ_REQUIRE(cmdLine.GetSwitchValue(strName) == strValue);
    }
}

void CheckConsoleOptions(const CCommandLine& cmdLine)
{
    CConsoleOptions options;
    std::string strError;
    if (!ParseConsoleOptions(cmdLine, options, strError))
    {
        FUZZ_REQUIRE(!strError.empty());
        return;
    }
    FUZZ_REQUIRE(!options.bDelete || options.bPack);
    FUZZ_REQUIRE(!options.bPack || (!options.bPlay && !options.nMirror && options.strMirrorHost.empty()));
    FUZZ_REQUIRE(!options.nMirror || *options.nMirror >= 0);
    FUZZ_REQUIRE(!(options.nMirror && !options.strMirrorHost.empty()));
    FUZZ_REQUIRE(options.strMirrorHost.empty() || CheckAddressPart(options.strMirrorHost) == EAddressProblem::None);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t nSize)
{
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    // The parser takes a C string: its text ends at the first NUL.
    const std::string_view text(strInput.c_str());

    for (const bool bCaseSensitive : {false, true})
    {
        const CCommandLine cmdLine(strInput.c_str(), bCaseSensitive);
        FUZZ_REQUIRE(cmdLine.GetCmdLine() == text);
        CheckSwitches(cmdLine, text, bCaseSensitive);
        if (!bCaseSensitive)
        {
            CheckConsoleOptions(cmdLine);
        }
    }

    // The input as argv: arguments separated by NUL, after the program's own path.
    std::vector<std::string> arguments{"ZentorUpdate"};
    std::size_t nStart = 0;
    while (nStart <= strInput.size())
    {
        const std::size_t nEnd = std::min(strInput.find('\0', nStart), strInput.size());
        arguments.push_back(strInput.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& strArgument : arguments)
    {
        argv.push_back(strArgument.c_str());
    }
    const std::string strJoined = JoinArguments(static_cast<int>(argv.size()), argv.data());
    const CCommandLine joined(strJoined.c_str(), false);
    CheckSwitches(joined, strJoined, false);
    CheckConsoleOptions(joined);
    return 0;
}
