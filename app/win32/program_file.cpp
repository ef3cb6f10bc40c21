#include "app/program_file.h"

#include "app/win32/win32_text.h"

#include <windows.h>

bool OwnProgramFile(std::string& strPath, std::string& strError)
{
    // The path may be longer than MAX_PATH: grow the buffer until the whole of it fits.
    for (DWORD nSize = MAX_PATH; nSize <= 32768 * 2; nSize *= 2)
    {
        std::wstring wstrPath(nSize, L'\0');
        const DWORD nLength = ::GetModuleFileNameW(nullptr, wstrPath.data(), nSize);
        if (nLength == 0)
        {
            strError = SystemErrorText(::GetLastError());
            return false;
        }
        if (nLength < nSize)
        {
            wstrPath.resize(nLength);
            strPath = Utf8FromWide(wstrPath);
            return true;
        }
    }
    strError = "the path is too long";
    return false;
}
