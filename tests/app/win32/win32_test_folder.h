#pragma once

// A few helpers for the Windows tests of the shell's platform part, with wide paths throughout (a narrow
// std::filesystem::path is in the ANSI code page there, not UTF-8).

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// A new empty folder under the system's temporary folder, removed with everything in it when the object goes.
class CTestFolder
{
public:
    CTestFolder()
    {
        wchar_t szTemp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, szTemp);
        static int nCount = 0;
        for (;;)
        {
            m_path = std::filesystem::path(szTemp) /
                     (L"shell-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++nCount));
            if (::CreateDirectoryW(m_path.c_str(), nullptr) != 0)
            {
                break;
            }
        }
    }
    ~CTestFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::wstring& wstrName) const { return m_path / wstrName; }

private:
    std::filesystem::path m_path;
};

// Makes the folder the current one for the life of the object.
class CCurrentFolder
{
public:
    explicit CCurrentFolder(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~CCurrentFolder()
    {
        std::error_code error;
        std::filesystem::current_path(m_previous, error);
    }
    CCurrentFolder(const CCurrentFolder&) = delete;
    CCurrentFolder& operator=(const CCurrentFolder&) = delete;

private:
    std::filesystem::path m_previous;
};

// Whether the tests run under wine, which does not do everything Windows does (said where a test allows for it).
inline bool IsWine()
{
    const HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    return hNtdll != nullptr && ::GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

// This test program's own file.
inline std::filesystem::path TestProgramFile()
{
    wchar_t szPath[32768] = {};
    ::GetModuleFileNameW(nullptr, szPath, 32768);
    return szPath;
}

inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& strText)
{
    std::ofstream(path, std::ios::binary) << strText;
}

// Starts this test program again with the command line wstrArguments after its own quoted path and the extra
// environment variable wstrVariable=wstrValue (nCreation: CreateProcessW's flags, CREATE_NEW_CONSOLE for a
// console of its own), and waits (bounded) for its end. Its exit code, or -1.
inline int RunTestProgramAgain(const std::wstring& wstrArguments, const std::wstring& wstrVariable,
                               const std::wstring& wstrValue, DWORD nCreation = 0)
{
    ::SetEnvironmentVariableW(wstrVariable.c_str(), wstrValue.c_str());
    const std::wstring wstrProgram = TestProgramFile().native();
    std::wstring wstrCommandLine = L"\"" + wstrProgram + L"\" " + wstrArguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL bStarted = ::CreateProcessW(wstrProgram.c_str(), wstrCommandLine.data(), nullptr, nullptr, FALSE,
                                           nCreation, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(wstrVariable.c_str(), nullptr);
    if (bStarted == 0)
    {
        return -1;
    }
    DWORD nExit = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
    {
        ::GetExitCodeProcess(process.hProcess, &nExit);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(nExit);
}
