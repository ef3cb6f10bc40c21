// Stands in for the default browser in the window tests: registered as the shell's handler of http and https
// addresses, it appends each address it is given to a file.
//
//   record_url.exe FILE URL
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
    {
        return 2;
    }
    FILE* pFile = _wfopen(argv[1], L"a");
    if (pFile == nullptr)
    {
        return 1;
    }
    std::fwprintf(pFile, L"%ls\n", argv[2]);
    std::fclose(pFile);
    return 0;
}
