// Stands in for the game client in the window tests: installed as system\kelvorn.exe, it writes kelvorn.started
// into its working folder (its command line, then the folder) and ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain()
{
    wchar_t szFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, szFolder);
    FILE* pFile = _wfopen(L"kelvorn.started", L"w");
    if (pFile == nullptr)
    {
        return 1;
    }
    std::fwprintf(pFile, L"%ls\n%ls\n", GetCommandLineW(), szFolder);
    std::fclose(pFile);
    return 0;
}
