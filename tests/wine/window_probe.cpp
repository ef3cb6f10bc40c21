// A Windows program that tells what the updater's window shows, for the window tests: every window of the process
// whose window is titled "Varnholt - Client Updater" (the dialog, its controls, its tooltips and message boxes),
// one line each, in screen pixels:
//
//   <depth> <class> id=<control id> visible=<0|1> enabled=<0|1> rect=<left>,<top>,<right>,<bottom>
//       pos=<position>/<upper> (progress bars only) text=<window text>
//
// The text is what WM_GETTEXT answers (the tooltips: their current tip). Nothing but "none" when there is no such
// window. Exit status 0.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

std::string Utf8(const std::wstring& wstrText)
{
    if (wstrText.empty())
    {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, wstrText.data(), static_cast<int>(wstrText.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string strText(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wstrText.data(), static_cast<int>(wstrText.size()), strText.data(), n, nullptr,
                        nullptr);
    return strText;
}

std::wstring TextOf(HWND hWnd)
{
    wchar_t szText[4096] = {};
    DWORD_PTR nResult = 0;
    if (SendMessageTimeoutW(hWnd, WM_GETTEXT, std::size(szText), reinterpret_cast<LPARAM>(szText), SMTO_ABORTIFHUNG,
                            2000, &nResult) == 0)
    {
        return L"<no answer>";
    }
    std::wstring wstrText(szText);
    for (wchar_t& c : wstrText)
    {
        c = (c == L'\r' || c == L'\n') ? L'|' : c;
    }
    return wstrText;
}

void PrintWindow(HWND hWnd, int nDepth)
{
    wchar_t szClass[256] = {};
    GetClassNameW(hWnd, szClass, static_cast<int>(std::size(szClass)));
    RECT rc{};
    GetWindowRect(hWnd, &rc);
    std::printf("%d %s id=%d visible=%d enabled=%d rect=%ld,%ld,%ld,%ld", nDepth, Utf8(szClass).c_str(),
                GetDlgCtrlID(hWnd), IsWindowVisible(hWnd) ? 1 : 0, IsWindowEnabled(hWnd) ? 1 : 0, rc.left, rc.top,
                rc.right, rc.bottom);
    if (lstrcmpiW(szClass, PROGRESS_CLASSW) == 0)
    {
        DWORD_PTR nPos = 0;
        DWORD_PTR nUpper = 0;
        SendMessageTimeoutW(hWnd, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &nPos);
        SendMessageTimeoutW(hWnd, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &nUpper);
        std::printf(" pos=%d/%d", static_cast<int>(nPos), static_cast<int>(nUpper));
    }
    std::printf(" text=%s\n", Utf8(TextOf(hWnd)).c_str());
}

void PrintTree(HWND hWnd, int nDepth)
{
    PrintWindow(hWnd, nDepth);
    for (HWND hChild = GetWindow(hWnd, GW_CHILD); hChild != nullptr; hChild = GetWindow(hChild, GW_HWNDNEXT))
    {
        PrintTree(hChild, nDepth + 1);
    }
}

} // namespace

int wmain()
{
    const HWND hMain = FindWindowW(nullptr, L"Varnholt - Client Updater");
    if (hMain == nullptr)
    {
        std::printf("none\n");
        return 0;
    }
    DWORD nProcess = 0;
    GetWindowThreadProcessId(hMain, &nProcess);
    std::vector<HWND> topLevel;
    EnumWindows(
        [](HWND hWnd, LPARAM lParam)
        {
            reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hWnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&topLevel));
    PrintTree(hMain, 0);
    for (const HWND hWnd : topLevel)
    {
        DWORD nOwner = 0;
        GetWindowThreadProcessId(hWnd, &nOwner);
        if (hWnd != hMain && nOwner == nProcess)
        {
            PrintTree(hWnd, 0);
        }
    }
    return 0;
}
