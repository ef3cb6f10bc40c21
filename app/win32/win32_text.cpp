#include "app/win32/win32_text.h"

#include <windows.h>

std::wstring WideFromUtf8(std::string_view strText)
{
    if (strText.empty())
    {
        return {};
    }
    const int nSize = static_cast<int>(strText.size());
    const int nWide = ::MultiByteToWideChar(CP_UTF8, 0, strText.data(), nSize, nullptr, 0);
    std::wstring wstrText(static_cast<std::size_t>(nWide > 0 ? nWide : 0), L'\0');
    if (nWide > 0)
    {
        ::MultiByteToWideChar(CP_UTF8, 0, strText.data(), nSize, wstrText.data(), nWide);
    }
    return wstrText;
}

std::string Utf8FromWide(std::wstring_view wstrText)
{
    if (wstrText.empty())
    {
        return {};
    }
    const int nSize = static_cast<int>(wstrText.size());
    const int nBytes = ::WideCharToMultiByte(CP_UTF8, 0, wstrText.data(), nSize, nullptr, 0, nullptr, nullptr);
    std::string strText(static_cast<std::size_t>(nBytes > 0 ? nBytes : 0), '\0');
    if (nBytes > 0)
    {
        ::WideCharToMultiByte(CP_UTF8, 0, wstrText.data(), nSize, strText.data(), nBytes, nullptr, nullptr);
    }
    return strText;
}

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
