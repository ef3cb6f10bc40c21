#include "app/window_module.h"

#include "app/win32/win32_text.h"

#include <windows.h>

#include <filesystem>

bool HasDisplay()
{
    return true;
}

RunWindowFunction LoadWindowEntry(const std::string& strBeside, const char* pszFileName, const char* pszEntry,
                                  std::string& strError)
{
    const std::filesystem::path library =
        std::filesystem::path(WideFromUtf8(strBeside)).parent_path() / WideFromUtf8(pszFileName);
    const std::string strLibrary = Utf8FromWide(library.native());
    if (!library.is_absolute())
    {
        strError = strLibrary + ": not an absolute path";
        return nullptr;
    }
    // Every later load by name in the process (Qt's own) searches the program's folder and the system's, never
    // the current folder, which is the install folder and holds whatever a mirror put there.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // What the library needs comes from its own folder (Qt's libraries shipped beside it) or the system's.
    const HMODULE hLibrary =
        ::LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (hLibrary == nullptr)
    {
        strError = strLibrary + ": " + SystemErrorText(::GetLastError());
        return nullptr;
    }
    const FARPROC pEntry = ::GetProcAddress(hLibrary, pszEntry);
    if (pEntry == nullptr)
    {
        strError = strLibrary + ": " + pszEntry + ": " + SystemErrorText(::GetLastError());
        return nullptr;
    }
    return reinterpret_cast<RunWindowFunction>(reinterpret_cast<void*>(pEntry));
}

void ReleaseOwnConsole()
{
    DWORD processes[2] = {};
    if (::GetConsoleProcessList(processes, 2) == 1)
    {
        ::FreeConsole();
    }
}
