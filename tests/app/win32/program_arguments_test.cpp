// The program's arguments on Windows come from its wide command line, split as the system splits it, in UTF-8:
// what main gets in the ANSI code page would lose "Grüße" or a CJK name.

#include "app/command_line.h"
#include "app/program_arguments.h"
#include "app/win32/command_line_split.h"
#include "app/win32/win32_text.h"
#include "win32_test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr const wchar_t* kReportVariable = L"SHELL_TEST_REPORT_ARGUMENTS";

// Started again by a test with the variable set, this program writes the arguments it was given, one a line,
// to the file the variable names, instead of running the tests.
const bool g_bReporting = []()
{
    wchar_t szReport[32768] = {};
    if (::GetEnvironmentVariableW(kReportVariable, szReport, 32768) == 0)
    {
        return false;
    }
    std::string strReport;
    for (const std::string& strArg : ProgramArguments(__argc, __argv))
    {
        strReport += strArg + "\n";
    }
    WriteWholeFile(szReport, strReport);
    ::ExitProcess(0);
}();

struct SplitCase
{
    const char* pszName;
    const wchar_t* pszCommandLine;
    std::vector<std::string> args; // UTF-8, the program's own path first
};

void PrintTo(const SplitCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitCommandLineTest, GivesTheSystemsArgumentsInUtf8)
{
    EXPECT_EQ(SplitCommandLine(GetParam().pszCommandLine), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Umlauts",
                  L"prog.exe -server:Gr\u00fc\u00dfe",
                  {"prog.exe", "-server:Gr\xc3\xbc\xc3\x9f"
                               "e"}},
        SplitCase{"CjkNameQuotedWithASpace",
                  L"prog.exe \"-sign:\u540d\u524d \u30d5\u30a1\u30a4\u30eb\"",
                  {"prog.exe", "-sign:\xe5\x90\x8d\xe5\x89\x8d \xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab"}},
        SplitCase{"OutsideTheBasicPlane", L"prog.exe \U0001D11E", {"prog.exe", "\xf0\x9d\x84\x9e"}},
        SplitCase{"ProgramPathWithSpaces",
                  L"\"C:\\Program Files\\Varnholt\\ZentorUpdate.exe\" -console",
                  {"C:\\Program Files\\Varnholt\\ZentorUpdate.exe", "-console"}},
        // Backslashes are literal unless they come before a quote: 2n of them and a quote are n and a
        // delimiting quote, 2n+1 and a quote are n and a literal quote.
        SplitCase{"BackslashesAlone", L"prog.exe C:\\dir\\\\sub\\", {"prog.exe", "C:\\dir\\\\sub\\"}},
        SplitCase{"EscapedQuote", L"prog.exe a\\\"b", {"prog.exe", "a\"b"}},
        SplitCase{"EvenBackslashesBeforeAQuote", L"prog.exe a\\\\\"b c\"", {"prog.exe", "a\\b c"}},
        SplitCase{"OddBackslashesBeforeAQuote", L"prog.exe \"a\\\\\\\"b\"", {"prog.exe", "a\\\"b"}},
        SplitCase{
            "TrailingBackslashInQuotes", L"prog.exe \"C:\\my dir\\\\\" next", {"prog.exe", "C:\\my dir\\", "next"}},
        SplitCase{"EmptyQuoted", L"prog.exe \"\" x", {"prog.exe", "", "x"}},
        SplitCase{"RunsOfWhiteSpace", L"prog.exe  \t -a   -b ", {"prog.exe", "-a", "-b"}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(SplitCommandLine, ItsArgumentsReachTheSwitchesWhole)
{
    const std::vector<std::string> args =
        SplitCommandLine(L"ZentorUpdate.exe -console \"-server:\u540d\u524d.example\" -mirror:Gr\u00fc\u00dfe");
    std::vector<const char*> argv;
    for (const std::string& strArg : args)
    {
        argv.push_back(strArg.c_str());
    }
    const std::string strJoined = JoinArguments(static_cast<int>(argv.size()), argv.data());
    const CCommandLine cmdLine(strJoined.c_str(), false);
    EXPECT_TRUE(cmdLine.HasSwitch("console"));
    EXPECT_EQ(cmdLine.GetSwitchValue("server"), "\xe5\x90\x8d\xe5\x89\x8d.example");
    EXPECT_EQ(cmdLine.GetSwitchValue("mirror"), "Gr\xc3\xbc\xc3\x9f"
                                                "e");
}

TEST(ProgramArguments, AreTheProcesssOwnCommandLineInUtf8)
{
    ASSERT_FALSE(g_bReporting);
    CTestFolder folder;
    const std::filesystem::path report = folder / L"arguments.txt";
    const int nExit = RunTestProgramAgain(L"-console \"-server:Gr\u00fc\u00dfe \u540d\u524d\" C:\\dir\\\\\\\"x\\\"",
                                          kReportVariable, report.native());
    ASSERT_EQ(nExit, 0);
    const std::string strReport = ReadWholeFile(report);
    // The program's own path first, then the arguments as the system split them.
    const std::string strProgram = Utf8FromWide(TestProgramFile().native());
    EXPECT_EQ(strReport, strProgram + "\n-console\n-server:Gr\xc3\xbc\xc3\x9f"
                                      "e \xe5\x90\x8d\xe5\x89\x8d\nC:\\dir\\\"x\"\n");
}

} // namespace
