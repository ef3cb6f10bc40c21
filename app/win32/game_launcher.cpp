#include "app/game_launcher.h"

#include "app/win32/win32_text.h"
#include "update/files/native_fs.h"

#include <windows.h>

#include <string>

namespace
{

bool Fail(std::string* pError, const std::string& strReason)
{
    if (pError != nullptr)
    {
        *pError = strReason;
    }
    return false;
}

std::wstring CurrentFolder()
{
    const DWORD nSize = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring wstrFolder(nSize, L'\0');
    const DWORD nLength = nSize == 0 ? 0 : ::GetCurrentDirectoryW(nSize, wstrFolder.data());
    wstrFolder.resize(nLength < nSize ? nLength : 0);
    return wstrFolder;
}

} // namespace

bool LaunchGameClient(std::string* pError)
{
    const std::string strClient = std::string(kGameClientPath).substr(2); // without ".\"
    const std::wstring wstrFolder = CurrentFolder();
    if (wstrFolder.empty())
    {
        return Fail(pError, "the current folder is unknown: " + SystemErrorText(::GetLastError()));
    }
    // By its absolute path: CreateProcessW then searches nowhere for it.
    std::wstring wstrClient = wstrFolder;
    if (wstrClient.back() != L'\\')
    {
        wstrClient += L'\\';
    }
    wstrClient += WideFromUtf8(strClient);
    // The system's own words for what is wrong: StatPath leaves its error in GetLastError.
    CFileInfo info;
    if (!StatPath(std::filesystem::path(wstrClient), info))
    {
        return Fail(pError, strClient + ": " + SystemErrorText(::GetLastError()));
    }
    if (info.eType == EFileType::Folder)
    {
        return Fail(pError, strClient + ": not a file");
    }

    // No arguments: the command line is the program's quoted path alone.
    std::wstring wstrCommandLine = L"\"" + wstrClient + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // Below normal priority, so the game does not starve the desktop while it loads; suspended until it is all
    // set up. No handle of the updater's (files, sockets, pipes) reaches the game.
    if (::CreateProcessW(wstrClient.c_str(), wstrCommandLine.data(), nullptr, nullptr, FALSE,
                         CREATE_SUSPENDED | BELOW_NORMAL_PRIORITY_CLASS, nullptr, wstrFolder.c_str(), &startup,
                         &process) == 0)
    {
        return Fail(pError, strClient + ": " + SystemErrorText(::GetLastError()));
    }
    // The class again while it is suspended: not every system takes it from the creation flags (wine does not).
    std::string strError;
    bool bStarted = ::SetPriorityClass(process.hProcess, BELOW_NORMAL_PRIORITY_CLASS) != 0;
    if (!bStarted)
    {
        strError = strClient + ": cannot be set below normal priority: " + SystemErrorText(::GetLastError());
    }
    else if (::ResumeThread(process.hThread) == static_cast<DWORD>(-1))
    {
        bStarted = false;
        strError = strClient + ": cannot be resumed: " + SystemErrorText(::GetLastError());
    }
    if (!bStarted)
    {
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return bStarted || Fail(pError, strError);
}
