#include "wine/wine_session.h"

#include "update/run/worker.h"

#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr int kRunDeadlineMs = 60000;

fs::path FirstExecutable(std::initializer_list<const char*> candidates)
{
    for (const char* pszCandidate : candidates)
    {
        if (::access(pszCandidate, X_OK) == 0)
        {
            return pszCandidate;
        }
    }
    return {};
}

} // namespace

CWineSession::CWineSession()
    : m_wine(FirstExecutable({"/usr/lib/wine/wine64", "/usr/bin/wine64"})),
      m_wineserver(FirstExecutable({"/usr/lib/wine/wineserver", "/usr/bin/wineserver"})),
      m_program(VARNHOLT_WINDOWS_PROGRAM), m_holdFile(VARNHOLT_WINDOWS_HOLD_FILE)
{
    if (m_wine.empty() || m_wineserver.empty())
    {
        m_strSkipReason = "wine64 is not installed (scripts/setup.sh installs it)";
        return;
    }
    if (!fs::is_regular_file(m_program))
    {
        m_strSkipReason = "the Windows program " + m_program.string() + " is not built (scripts/build_windows.sh)";
        return;
    }
    // The programs run with no display, as on a machine without one, and never ask to install Mono or Gecko.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    m_pPrefixRoot = std::make_unique<TempDir>();
    const fs::path prefix = m_pPrefixRoot->Path() / "prefix";
    fs::create_directory(prefix);
    // Wine spells the Windows names of files on the Linux side in the locale's character set: UTF-8 whatever the
    // locale of the machine running the tests, as the Linux program's names are.
    m_environment = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                     "WINEDLLOVERRIDES=mscoree,mshtml=", "LC_ALL=C.UTF-8"};
    std::string strEnvironment;
    for (const std::string& strEntry : m_environment)
    {
        strEnvironment += strEntry + " ";
    }
    // The prefix is made once, before any test starts a program in it. The wineserver and the processes wineboot
    // leaves running keep their standard output open: it goes to a file, or reading it would never end.
    const fs::path log = m_pPrefixRoot->Path() / "wineboot.log";
    const std::string strCommand = "(" + strEnvironment + m_wineserver.string() + " -p30 && " + strEnvironment +
                                   m_wine.string() + " wineboot -i) >" + log.string() + " 2>&1";
    if (RunTool(strCommand) != 0)
    {
        throw std::runtime_error("cannot make the wine prefix: " + ReadFile(log));
    }
}

CWineSession::~CWineSession()
{
    if (m_pPrefixRoot)
    {
        RunTool("WINEPREFIX=" + (m_pPrefixRoot->Path() / "prefix").string() + " " + m_wineserver.string() + " -k");
    }
}

CWineSession& CWineSession::Get()
{
    static CWineSession session;
    return session;
}

std::unique_ptr<CProgram> CWineSession::Start(const fs::path& folder, const std::vector<std::string>& args,
                                              const fs::path& program, const std::vector<std::string>& environment,
                                              const fs::path& output) const
{
    std::vector<std::string> wineArgs = {program.string()};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    std::vector<std::string> variables = m_environment;
    variables.insert(variables.end(), environment.begin(), environment.end());
    return std::make_unique<CProgram>(folder, wineArgs, m_wine, variables, output);
}

ProgramResult CWineSession::Run(const fs::path& folder, const std::vector<std::string>& args) const
{
    const std::unique_ptr<CProgram> program = Start(folder, args, m_program);
    // Every run here ends within seconds; one that does not is killed, so the test fails with what it wrote
    // instead of holding up the suite.
    if (!WaitUntil([&] { return !program->IsRunning(); }, kRunDeadlineMs))
    {
        program->Signal(SIGKILL);
        ProgramResult result = program->Wait();
        result.strErr +=
            "\n[killed by the test: still running " + std::to_string(kRunDeadlineMs / 1000) + " s after its start]\n";
        return result;
    }
    ProgramResult result = program->Wait();
    ExpectNoCrash(result);
    return result;
}

std::string CrashSigns(const ProgramResult& result)
{
    std::string strSigns;
    // Wine's own line for a fault nobody handled ("wine: Unhandled page fault on ...") and its debugger's report
    // ("Unhandled exception: ...") go to standard error; a fault as a thread ends can leave the status 0.
    for (const char* pszSign : {"Unhandled exception", "wine: Unhandled "})
    {
        if (result.strOut.find(pszSign) != std::string::npos || result.strErr.find(pszSign) != std::string::npos)
        {
            strSigns += std::string("it wrote \"") + pszSign + "\"\n";
        }
    }
    // Wine's debugger writes its report after the program's lines, on the program's standard output.
    const std::vector<std::string> lines = Lines(WithUnixLineEnds(result.strOut));
    if (std::find(lines.begin(), lines.end(), kClosingLine) != lines.end() && result.nStatus != 0)
    {
        strSigns += "it ended with status " + std::to_string(result.nStatus) + " after its closing line\n";
    }
    return strSigns;
}

void ExpectNoCrash(const ProgramResult& result)
{
    EXPECT_EQ(CrashSigns(result), "") << "the program crashed:\n" << result.strOut << result.strErr;
}

std::string WindowsPath(const fs::path& path)
{
    std::string strPath = "Z:" + fs::absolute(path).string();
    for (char& c : strPath)
    {
        c = c == '/' ? '\\' : c;
    }
    return strPath;
}

std::string WithUnixLineEnds(std::string strText)
{
    for (std::size_t nAt = strText.find("\r\n"); nAt != std::string::npos; nAt = strText.find("\r\n", nAt))
    {
        strText.erase(nAt, 1);
    }
    return strText;
}
