#include "app/program_arguments.h"

#include "app/win32/command_line_split.h"
#include "app/win32/win32_text.h"

#include <windows.h>

#include <shellapi.h>

std::vector<std::string> SplitCommandLine(const wchar_t* pszCommandLine)
{
    int nArgs = 0;
    wchar_t** ppArgs = ::CommandLineToArgvW(pszCommandLine, &nArgs);
    if (ppArgs == nullptr)
    {
        return {};
    }
    std::vector<std::string> args;
    for (int i = 0; i < nArgs; ++i)
    {
        args.push_back(Utf8FromWide(ppArgs[i]));
    }
    ::LocalFree(ppArgs);
    return args;
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> args = SplitCommandLine(::GetCommandLineW());
    if (!args.empty())
    {
        return args;
    }
    // Only when the system cannot split its own command line: what main received, in the ANSI code page.
    for (int i = 0; i < argc; ++i)
    {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return args;
}
