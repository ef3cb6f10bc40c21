// The game client on Windows: started by its absolute path in the install folder, below normal priority, with
// none of the updater's handles, and not waited for.

#include "app/game_launcher.h"
#include "win32_test_folder.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

constexpr const wchar_t* kReadyEvent = L"Local\\ShellTestClientReady";
constexpr const wchar_t* kGoEvent = L"Local\\ShellTestClientGo";

// When this test program is started as the game client (a copy of it named kelvorn.exe), it writes how it was
// started to report.txt in its current folder, says it is ready and waits (bounded) for "go" before it ends.
void ReportAsClient()
{
    std::wostringstream report;
    report << L"cwd=" << fs::current_path().native() << L"\n";
    report << L"priority=" << ::GetPriorityClass(::GetCurrentProcess()) << L"\n";
    report << L"command_line=" << ::GetCommandLineW() << L"\n";
    std::ofstream out(L"report.tmp", std::ios::binary);
    const std::wstring wstrReport = report.str();
    const int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, wstrReport.data(), static_cast<int>(wstrReport.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string strReport(static_cast<std::size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wstrReport.data(), static_cast<int>(wstrReport.size()), strReport.data(), nBytes,
                          nullptr, nullptr);
    out << strReport;
    out.close();
    ::MoveFileExW(L"report.tmp", L"report.txt", MOVEFILE_REPLACE_EXISTING);
    const HANDLE hReady = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
    const HANDLE hGo = ::OpenEventW(SYNCHRONIZE, FALSE, kGoEvent);
    if (hReady != nullptr)
    {
        ::SetEvent(hReady);
    }
    if (hGo != nullptr)
    {
        ::WaitForSingleObject(hGo, 30000);
    }
}

const bool g_bActingAsClient = []()
{
    std::wstring wstrName = TestProgramFile().filename().native();
    for (wchar_t& c : wstrName)
    {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    if (wstrName != L"kelvorn.exe")
    {
        return false;
    }
    ReportAsClient();
    ::ExitProcess(0);
}();

std::map<std::string, std::string> ReadReport(const fs::path& path)
{
    std::map<std::string, std::string> report;
    std::istringstream in(ReadWholeFile(path));
    std::string strLine;
    while (std::getline(in, strLine))
    {
        const std::size_t nEquals = strLine.find('=');
        report[strLine.substr(0, nEquals)] = strLine.substr(nEquals + 1);
    }
    return report;
}

std::string Utf8(const fs::path& path)
{
    const std::wstring& wstr = path.native();
    const int nBytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), nullptr, 0, nullptr, nullptr);
    std::string str(static_cast<std::size_t>(nBytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), str.data(), nBytes, nullptr, nullptr);
    return str;
}

// An anonymous pipe whose writing end the updater could hand on: while any process holds that end, the reading
// end does not report a broken pipe.
struct CInheritablePipe
{
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    CInheritablePipe()
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        ::CreatePipe(&hRead, &hWrite, &inherit, 0);
    }
    ~CInheritablePipe()
    {
        CloseWrite();
        if (hRead != nullptr)
        {
            ::CloseHandle(hRead);
        }
    }
    void CloseWrite()
    {
        if (hWrite != nullptr)
        {
            ::CloseHandle(hWrite);
            hWrite = nullptr;
        }
    }
    // True when no process holds the writing end any more.
    bool IsBroken() const
    {
        DWORD nAvailable = 0;
        return ::PeekNamedPipe(hRead, nullptr, 0, nullptr, &nAvailable, nullptr) == 0 &&
               ::GetLastError() == ERROR_BROKEN_PIPE;
    }
};

TEST(GameLauncher, StartsTheClientInTheInstallFolderBelowNormalPriorityWithNoHandleOfOurs)
{
    ASSERT_FALSE(g_bActingAsClient);
    // A folder with a name outside the ANSI code page and a space.
    CTestFolder root;
    const fs::path install = root / L"Gr\u00fc\u00dfe \u540d\u524d";
    fs::create_directories(install / L"system");
    fs::copy_file(TestProgramFile(), install / L"system" / L"kelvorn.exe");
    const HANDLE hReady = ::CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
    const HANDLE hGo = ::CreateEventW(nullptr, TRUE, FALSE, kGoEvent);
    ASSERT_NE(hReady, nullptr);
    ASSERT_NE(hGo, nullptr);

    CInheritablePipe pipe;
    ASSERT_NE(pipe.hWrite, nullptr);
    std::string strError;
    bool bLaunched = false;
    {
        CCurrentFolder cd(install);
        bLaunched = LaunchGameClient(&strError);
    }
    pipe.CloseWrite();
    ASSERT_TRUE(bLaunched) << strError;

    // Launch returned while the client still waits for "go": nobody waited for it.
    ASSERT_EQ(::WaitForSingleObject(hReady, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(pipe.IsBroken()) << "the client holds a handle of the updater's";
    const std::map<std::string, std::string> report = ReadReport(install / L"report.txt");
    EXPECT_EQ(report.at("cwd"), Utf8(install));
    EXPECT_EQ(report.at("priority"), std::to_string(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(report.at("command_line"), "\"" + Utf8(install / L"system" / L"kelvorn.exe") + "\"");
    ::SetEvent(hGo);
    ::CloseHandle(hReady);
    ::CloseHandle(hGo);
}

struct FailureCase
{
    const char* pszName;
    void (*prepare)(const fs::path& folder);
};

void PrintTo(const FailureCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class GameLauncherFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(GameLauncherFailureTest, ReportsThatTheClientCouldNotStart)
{
    CTestFolder folder;
    GetParam().prepare(folder.Path());
    CCurrentFolder cd(folder.Path());
    std::string strError;
    EXPECT_FALSE(LaunchGameClient(&strError));
    EXPECT_NE(strError.find("system\\kelvorn.exe"), std::string::npos) << strError;
}

INSTANTIATE_TEST_SUITE_P(Cases, GameLauncherFailureTest,
                         ::testing::Values(FailureCase{"Missing", [](const fs::path&) {}},
                                           // The current folder is searched for no program of that name.
                                           FailureCase{"OnlyInTheInstallFolderItself", [](const fs::path& f)
                                                       { fs::copy_file(TestProgramFile(), f / L"kelvorn.exe"); }},
                                           FailureCase{"AFolder", [](const fs::path& f)
                                                       { fs::create_directories(f / L"system" / L"kelvorn.exe"); }},
                                           FailureCase{"NotAProgram",
                                                       [](const fs::path& f)
                                                       {
                                                           fs::create_directories(f / L"system");
                                                           WriteWholeFile(f / L"system" / L"kelvorn.exe",
                                                                          "MZ but nothing of a program");
                                                       }}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
