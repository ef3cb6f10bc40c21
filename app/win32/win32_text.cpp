#include "app/win32/win32_text.h"

#include <windows.h>

std::string SystemErrorText(unsigned long nError)
{
    wchar_t* pszText = nullptr;
    const DWORD nLength =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, nError, 0, reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    std::wstring wstrText = nLength > 0 && pszText != nullptr ? std::wstring(pszText, nLength) : std::wstring();
    if (pszText != nullptr)
    {
        ::LocalFree(pszText);
    }
    while (!wstrText.empty() && (wstrText.back() == L'\n' || wstrText.back() == L'\r' || wstrText.back() == L' '))
    {
        wstrText.pop_back();
    }
    if (wstrText.empty())
    {
        return "error " + std::to_string(nError);
    }
    return Utf8FromWide(wstrText) + " (error " + std::to_string(nError) + ")";
}
