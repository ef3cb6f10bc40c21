/*
 * Supplies the windows and the message loops the browser tests run on. The host window finds its
 * CTestHostWindow through the window's user data, counts the site requests it receives and passes
 * them to AnswerCustomControlSiteMsg unless told to stay silent. The pump functions deliver the
 * calling thread's messages, so they must run on the thread that made the windows.
 */
#include "browser_test_window.h"

#include "browser/win32/browser_occ_manager.h"

#include <algorithm>

namespace
{

const wchar_t* const kHostClass = L"VarnholtTestHost";
const wchar_t* const kChildClass = L"VarnholtTestChild";

// Registers each class once per process, however many windows are made. A null procedure leaves
// the host class out, for callers that need only the child class.
void RegisterClasses(WNDPROC pHostProc)
{
    const HINSTANCE hInstance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    if (pHostProc != nullptr && !GetClassInfoExW(hInstance, kHostClass, &wc))
    {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = pHostProc;
        wc.hInstance = hInstance;
        wc.lpszClassName = kHostClass;
        RegisterClassExW(&wc);
    }
    if (!GetClassInfoExW(hInstance, kChildClass, &wc))
    {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = hInstance;
        wc.lpszClassName = kChildClass;
        RegisterClassExW(&wc);
    }
}

} // namespace

CTestHostWindow::CTestHostWindow(bool bAnswerSiteRequests) : m_bAnswer(bAnswerSiteRequests)
{
    RegisterClasses(&CTestHostWindow::WindowProc);
    // The object itself goes along as the creation parameter, and WindowProc picks it up in
    // WM_NCCREATE.
    m_hWnd = CreateWindowExW(0, kHostClass, L"Varnholt test host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 625,
                             390, nullptr, nullptr, GetModuleHandleW(nullptr), this);
}

CTestHostWindow::~CTestHostWindow()
{
    if (m_hWnd != nullptr)
    {
        DestroyWindow(m_hWnd);
    }
    // Delivers what is still queued on the thread, so it does not run into the next test.
    PumpPending();
}

LRESULT CALLBACK CTestHostWindow::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCCREATE)
    {
        SetWindowLongPtrW(hWnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    // Null for messages that arrive before WM_NCCREATE; those go straight to DefWindowProcW.
    auto* pHost = reinterpret_cast<CTestHostWindow*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pHost != nullptr && uMsg == CustomControlSiteMsg())
    {
        // Counted before the answer is decided, so a silent host still records what it was asked.
        if (wParam == siteRequestCreate)
        {
            ++pHost->m_nSiteRequests;
        }
        else if (wParam == siteRequestContextMenu)
        {
            ++pHost->m_nContextMenuRequests;
        }
        if (!pHost->m_bAnswer)
        {
            return 0;
        }
        const LRESULT nResult = AnswerCustomControlSiteMsg(wParam, lParam);
        if (nResult != 0 && wParam == siteRequestContextMenu)
        {
            reinterpret_cast<ContextMenuRequest*>(lParam)->m_hrResult = pHost->m_hrContextMenu;
        }
        return nResult;
    }
    if (uMsg == WM_NCDESTROY && pHost != nullptr)
    {
        // The window may be destroyed by others before this object; clearing the handle keeps the
        // destructor from destroying it again.
        pHost->m_hWnd = nullptr;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

HWND MakeChildWindow(HWND hParent, int nId)
{
    RegisterClasses(nullptr);
    return CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hParent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), GetModuleHandleW(nullptr), nullptr);
}

void PumpPending()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            // Asked once more at the deadline, since the last pump may have made it true.
            return done();
        }
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Waits at most 50 ms at a time, because the condition may change without any message
        // reaching this thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(nLeft, 50)), QS_ALLINPUT);
        PumpPending();
    }
    return true;
}
