/*
 * Shows a web page in a child window, through the WebBrowser control where that can be made and
 * otherwise as plain text in a read-only edit box. Create tries the control; a failure there, in
 * Navigate or reported to OnNavigateError leads to StartText, which downloads the page on a worker
 * thread and posts a message back to the window. Both ways end in Complete, which lets the window
 * take its wanted size. A message hook shared by the panels reports user gestures and offers keys
 * to the control. The fetched body and its end flag are shared with the worker and guarded by
 * m_mutex.
 */
#include "browser/win32/web_browser2.h"

#include "app/win32/win32_text.h"
#include "browser/browser_external.h"
#include "browser/win32/news_text.h"
#include "browser/win32/ole_control_site.h"
#include "update/net/http_transfer.h"
#include "window/new_window_rule.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <vector>

namespace
{

// The page's text has arrived (or its fetch has ended without it).
constexpr UINT kMsgTextFetched = WM_APP + 1;
// The control cannot show the page: the text takes its place (posted, so the control is let go of outside its
// own event).
constexpr UINT kMsgStartText = WM_APP + 2;

// How a navigation ends where no HTML engine can make the page's document (wine without its Gecko engine): the
// document object cannot be made, or its class is not there at all. Anything else (no connection, a 404) is the
// page's failure, which the engine shows as its own error page.
bool IsNoHtmlEngine(long nStatus)
{
    // The codes have the top bit set, so they arrive in a 32-bit long as negative numbers:
    // REGDB_E_CLASSNOTREG comes in as -2147221164 and matches 0x80040154 only after the cast. An
    // HTTP status such as 404 stays 404 and falls to the default.
    switch (static_cast<unsigned long>(nStatus))
    {
    case 0x800C0010UL: // INET_E_CANNOT_INSTANTIATE_OBJECT
    case 0x80040154UL: // REGDB_E_CLASSNOTREG
    case 0x80040111UL: // CLASS_E_CLASSNOTAVAILABLE
        return true;
    default:
        return false;
    }
}

// The skin's news panel: dark vellum with parchment text.
constexpr COLORREF kPanelColour = RGB(28, 20, 14);
constexpr COLORREF kTextColour = RGB(236, 226, 204);
// Also at 96 DPI. SetTextMargins uses it for the sides and 2 less, 6, for top and bottom.
constexpr int kTextMargin = 8;
// The text's height in pixels at 96 DPI.
constexpr int kTextHeight = 12;

// The panels of this thread, for the watch on their input; and the watch itself while there are any.
std::vector<CWebBrowser2*>& Panels()
{
    static std::vector<CWebBrowser2*> panels;
    return panels;
}
HHOOK g_hInputHook = nullptr;

bool RegisterPanelClass(WNDPROC pProc)
{
    const HINSTANCE hInstance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    // A second panel finds the class already registered by the first; registering the same name
    // again would fail.
    if (GetClassInfoExW(hInstance, CWebBrowser2::kClassName, &wc))
    {
        return true;
    }
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = pProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The class has no background brush, so the window's background is painted by the
    // WM_ERASEBKGND case in OnMessage.
    wc.lpszClassName = CWebBrowser2::kClassName;
    return RegisterClassExW(&wc) != 0;
}

// Puts a carriage return before each line feed, since an edit control breaks lines only at the
// pair. The input must hold bare line feeds: a pair already there would gain a second carriage
// return.
std::wstring WithWindowsLineEnds(const std::string& strText)
{
    std::wstring wstrText = WideFromUtf8(strText);
    std::wstring wstrOut;
    wstrOut.reserve(wstrText.size() + wstrText.size() / 16);
    for (const wchar_t c : wstrText)
    {
        if (c == L'\n')
        {
            wstrOut += L'\r';
        }
        wstrOut += c;
    }
    return wstrOut;
}

// Does no checking of its own; OnNewWindow asks the new-window rule before it calls this.
void OpenInShell(const std::string& strUrl)
{
    ShellExecuteW(nullptr, L"open", WideFromUtf8(strUrl).c_str(), nullptr, nullptr, SW_SHOW);
}

} // namespace

CWebBrowser2::CWebBrowser2() = default;

CWebBrowser2::~CWebBrowser2()
{
    Destroy();
}

// False means there is no new window: one exists already, or the class or window could not be
// made. A missing control is not a failure, because the panel then goes on as text.
bool CWebBrowser2::Create(HWND hParent, int nControlId, CBrowserExternal* pExternal)
{
    if (m_hWnd != nullptr || !RegisterPanelClass(&CWebBrowser2::WindowProc))
    {
        return false;
    }
    m_hWnd =
        CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, hParent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(nControlId)), GetModuleHandleW(nullptr), this);
    if (m_hWnd == nullptr)
    {
        return false;
    }
    m_hbrText = CreateSolidBrush(kPanelColour);
    if (pExternal != nullptr)
    {
        m_pExternalDispatch = std::make_unique<CBrowserExternalDispatch>(*pExternal);
    }
    // Filled in before CreateControl, which hands the container to the new site.
    m_container.m_hWnd = m_hWnd;
    m_container.m_pExternal = m_pExternalDispatch.get();
    m_container.m_pEvents = this;

    Panels().push_back(this);
    // One hook serves all the panels; Destroy removes it with the last of them.
    if (g_hInputHook == nullptr)
    {
        g_hInputHook = SetWindowsHookExW(WH_GETMESSAGE, &CWebBrowser2::InputHookProc, nullptr, GetCurrentThreadId());
    }

    if (!CreateControl())
    {
        StartText();
    }
    return true;
}

// On failure both m_pBrowser and m_pSite are null again, so the caller can turn to StartText with
// nothing left over.
bool CWebBrowser2::CreateControl()
{
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                                reinterpret_cast<void**>(&m_pBrowser))) ||
        m_pBrowser == nullptr)
    {
        m_pBrowser = nullptr;
        return false;
    }
    m_pSite = CBrowserOccManager::Get().CreateSite(&m_container);
    // The window is still 0 by 0 when Create calls this; the control gets its real size later,
    // through WM_SIZE and SetObjectRects.
    RECT rc{};
    GetClientRect(m_hWnd, &rc);
    if (m_pSite == nullptr || !m_pSite->Attach(m_pBrowser, rc))
    {
        ReleaseControl();
        return false;
    }
    // Script errors and the like are the page's business, never a dialog box in the player's face.
    m_pBrowser->put_Silent(VARIANT_TRUE);
    return true;
}

// May be called repeatedly, as WM_DESTROY, StartText and Destroy can each come here: the pointers
// are cleared once released. Detach comes before the references go, so the control is closed while
// both it and the site still exist.
void CWebBrowser2::ReleaseControl()
{
    if (m_pSite != nullptr)
    {
        m_pSite->Detach();
        m_pSite->Release();
        m_pSite = nullptr;
    }
    if (m_pBrowser != nullptr)
    {
        m_pBrowser->Release();
        m_pBrowser = nullptr;
    }
}

void CWebBrowser2::Destroy()
{
    // The worker uses this object's mutex and members, so it must have ended before anything is
    // torn down. The join blocks until the download notices the stop request.
    if (m_fetch.joinable())
    {
        m_fetch.request_stop();
        m_fetch.join();
    }
    ReleaseControl();
    auto& panels = Panels();
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
    if (panels.empty() && g_hInputHook != nullptr)
    {
        UnhookWindowsHookEx(g_hInputHook);
        g_hInputHook = nullptr;
    }
    if (m_hWnd != nullptr)
    {
        // With the pointer cleared, the messages sent by DestroyWindow go to DefWindowProcW
        // instead of back into this half-dismantled object.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        m_hWndText = nullptr;
    }
    if (m_hFont != nullptr)
    {
        DeleteObject(m_hFont);
        m_hFont = nullptr;
    }
    if (m_hbrText != nullptr)
    {
        DeleteObject(m_hbrText);
        m_hbrText = nullptr;
    }
    // The container holds a raw pointer to the dispatch object, so it is emptied before that
    // object is deleted.
    m_container = COleControlContainer{};
    m_pExternalDispatch.reset();
}

void CWebBrowser2::Navigate(const std::string& strUrl)
{
    // Kept even when the control does the navigating, because StartText fetches this address if
    // the control fails later.
    m_strUrl = strUrl;
    if (m_bShowingText)
    {
        StartText();
        return;
    }
    if (m_pBrowser == nullptr)
    {
        return;
    }
    BSTR bstrUrl = SysAllocString(WideFromUtf8(strUrl).c_str());
    // Stands for the flags, target frame, post data and headers, all left at their defaults. An
    // empty VARIANT owns nothing, so it needs no clearing.
    VARIANT empty;
    VariantInit(&empty);
    const HRESULT hr = m_pBrowser->Navigate(bstrUrl, &empty, &empty, &empty, &empty);
    SysFreeString(bstrUrl);
    if (FAILED(hr))
    {
        PostMessageW(m_hWnd, kMsgStartText, 0, 0);
    }
}

void CWebBrowser2::MoveWindow(const RECT& rc)
{
    m_rcWanted = rc;
    ApplyRect();
}

// Keeps the window at its position but with no area until the first document is complete. For a
// wanted rectangle of (10, 20, 310, 220) that is 0 by 0 at (10, 20), then 300 by 200 once Complete
// has run. An inverted rectangle gives 0, not a negative size.
void CWebBrowser2::ApplyRect()
{
    if (m_hWnd == nullptr)
    {
        return;
    }
    const int nWidth = m_bDocumentComplete ? m_rcWanted.right - m_rcWanted.left : 0;
    const int nHeight = m_bDocumentComplete ? m_rcWanted.bottom - m_rcWanted.top : 0;
    ::MoveWindow(m_hWnd, m_rcWanted.left, m_rcWanted.top, std::max(nWidth, 0), std::max(nHeight, 0), TRUE);
}

void CWebBrowser2::OnUserGesture()
{
    if (m_pNewWindowRule != nullptr)
    {
        m_pNewWindowRule->OnUserGesture();
    }
}

void CWebBrowser2::OnDocumentComplete(const std::wstring& wstrUrl, bool)
{
    Complete(Utf8FromWide(wstrUrl));
}

void CWebBrowser2::OnNavigateError(const std::wstring&, long nStatus, bool)
{
    if (IsNoHtmlEngine(nStatus) && m_hWnd != nullptr)
    {
        PostMessageW(m_hWnd, kMsgStartText, 0, 0);
    }
}

void CWebBrowser2::OnNewWindow(const std::wstring& wstrUrl, bool bAddressKnown, DWORD dwFlags)
{
    // NewWindow2 names no address; a request the control does not trace to the user's own action is the page's.
    if (!bAddressKnown || (dwFlags & NWMF_USERINITED) == 0 || m_pNewWindowRule == nullptr)
    {
        return;
    }
    const std::string strUrl = Utf8FromWide(wstrUrl);
    if (m_pNewWindowRule->Allow(strUrl))
    {
        // A handler set by the owner takes the place of the shell.
        if (m_openUrl)
        {
            m_openUrl(strUrl);
        }
        else
        {
            OpenInShell(strUrl);
        }
    }
}

// The first call swaps the control for the edit box; later calls, from Navigate, only start a new
// fetch. With no address yet, the box stays empty until Navigate brings one.
void CWebBrowser2::StartText()
{
    if (m_hWnd == nullptr)
    {
        return;
    }
    if (!m_bShowingText)
    {
        // Set before the control is let go of, so a kMsgStartText handled from then on is ignored.
        m_bShowingText = true;
        ReleaseControl();
        RECT rc{};
        GetClientRect(m_hWnd, &rc);
        m_hWndText =
            CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0,
                            rc.right, rc.bottom, m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextControlId)),
                            GetModuleHandleW(nullptr), nullptr);
        if (m_hWndText != nullptr)
        {
            SetTextFont();
        }
    }
    if (m_strUrl.empty())
    {
        return;
    }
    // The old worker must have ended before the results are reset below, or it could store the
    // previous page's body as the new page's.
    if (m_fetch.joinable())
    {
        m_fetch.request_stop();
        m_fetch.join();
    }
    {
        std::lock_guard lock(m_mutex);
        m_fetchedBody.reset();
        m_bFetchEnded = false;
    }
    // The worker gets copies of the window handle and the address, so it never reads m_hWnd or
    // m_strUrl while the interface thread changes them.
    const HWND hWnd = m_hWnd;
    m_fetch = std::jthread(
        [this, hWnd, strUrl = m_strUrl](std::stop_token stop)
        {
            CDownload download = DownloadText(strUrl, CTransferTarget{nullptr, stop, 0, {}}, kMaxPageBytes);
            {
                std::lock_guard lock(m_mutex);
                if (download.bComplete && download.body)
                {
                    m_fetchedBody = std::move(download.body);
                }
                // Set on failure too, so that OnTextFetched can tell an ended fetch without a body
                // from one still running.
                m_bFetchEnded = true;
            }
            PostMessageW(hWnd, kMsgTextFetched, 0, 0);
        });
}

void CWebBrowser2::SetScale(int nPercent)
{
    // Without a text box the scale is just stored; StartText applies it when it makes the box.
    m_nScale = std::max(nPercent, 25);
    if (m_hWndText != nullptr)
    {
        SetTextFont();
        InvalidateRect(m_hWndText, nullptr, TRUE);
    }
}

void CWebBrowser2::SetTextFont()
{
    const HFONT hOld = m_hFont;
    // A negative height asks for the height of the characters rather than of the line cell. At a
    // scale of 150 it is -18.
    m_hFont =
        CreateFontW(-MulDiv(kTextHeight, m_nScale, 100), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    if (m_hFont != nullptr)
    {
        SendMessageW(m_hWndText, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
    }
    // The old font is deleted only now, because the edit box was using it until WM_SETFONT.
    if (hOld != nullptr)
    {
        DeleteObject(hOld);
    }
    SetTextMargins();
}

void CWebBrowser2::SetTextMargins()
{
    // The text keeps off the panel's edges on every side (the control itself only knows left and right margins,
    // and forgets its text rectangle whenever it is resized).
    const int nSide = MulDiv(kTextMargin, m_nScale, 100);
    // At a scale of 150 the sides get 12 pixels and top and bottom 9. The limits below keep the
    // rectangle from turning inside out in a box smaller than its margins, such as the 0 by 0 one
    // before completion.
    const int nTop = MulDiv(kTextMargin - 2, m_nScale, 100);
    RECT rc{};
    GetClientRect(m_hWndText, &rc);
    rc.left += nSide;
    rc.top += nTop;
    rc.right = std::max(rc.left, rc.right - nSide);
    rc.bottom = std::max(rc.top, rc.bottom - nTop);
    SendMessageW(m_hWndText, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&rc));
}

void CWebBrowser2::OnTextFetched()
{
    std::optional<std::string> body;
    {
        std::lock_guard lock(m_mutex);
        // A message left over from a replaced fetch can arrive while the new one is running; it is
        // dropped here, and the new worker posts its own.
        if (!m_bFetchEnded)
        {
            return;
        }
        body = std::move(m_fetchedBody);
        // Moving from an optional leaves it engaged, so it is reset explicitly; a further message
        // then finds no body and does nothing.
        m_fetchedBody.reset();
    }
    if (m_fetch.joinable())
    {
        // The worker has only its PostMessageW left to do, so this wait is short.
        m_fetch.join();
    }
    // A page that cannot be fetched leaves the panel as it is: no document, nothing said.
    if (!body || m_hWndText == nullptr)
    {
        return;
    }
    SetWindowTextW(m_hWndText, WithWindowsLineEnds(NewsTextFromHtml(*body)).c_str());
    // Comes after the text is set, so the panel is not opened up while still empty.
    Complete(m_strUrl);
}

void CWebBrowser2::Complete(const std::string& strUrl)
{
    m_bDocumentComplete = true;
    ApplyRect();
    if (m_onDocumentComplete)
    {
        m_onDocumentComplete(strUrl);
    }
}

bool CWebBrowser2::Contains(HWND hWnd) const
{
    // IsChild also covers deeper descendants, so the windows the control nests inside itself count
    // as the panel's.
    return m_hWnd != nullptr && hWnd != nullptr && (hWnd == m_hWnd || IsChild(m_hWnd, hWnd));
}

// True only when the control used the key. S_FALSE means it did not, and in text mode there is no
// control, so the key goes on to the edit box as usual.
bool CWebBrowser2::TranslateToControl(MSG& msg)
{
    if (m_pBrowser == nullptr)
    {
        return false;
    }
    IOleInPlaceActiveObject* pActive = nullptr;
    if (FAILED(m_pBrowser->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&pActive))) ||
        pActive == nullptr)
    {
        return false;
    }
    const HRESULT hr = pActive->TranslateAccelerator(&msg);
    pActive->Release();
    return hr == S_OK;
}

LRESULT CALLBACK CWebBrowser2::InputHookProc(int nCode, WPARAM wParam, LPARAM lParam)
{
    // Only messages being removed from the queue count; one merely peeked at would otherwise be
    // handled again when it is taken out.
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lParam != 0)
    {
        MSG& msg = *reinterpret_cast<MSG*>(lParam);
        const bool bGesture = msg.message == WM_LBUTTONUP || msg.message == WM_MBUTTONUP ||
                              (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_SPACE));
        const bool bKey = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
        if ((bGesture || bKey) && msg.hwnd != nullptr)
        {
            // A copy: a gesture's handler may destroy a panel.
            const std::vector<CWebBrowser2*> panels = Panels();
            for (CWebBrowser2* pPanel : panels)
            {
                if (!pPanel->Contains(msg.hwnd))
                {
                    continue;
                }
                // Enter and Space are both gesture and key. The rule hears of the gesture first,
                // before the page can react to the key by asking for a new window.
                if (bGesture)
                {
                    pPanel->OnUserGesture();
                }
                // The page's keys go to the page before the dialog's own keyboard handling (IsDialogMessage) takes
                // Tab, the arrows or Enter for itself; a key the page used is not dispatched again.
                if (bKey && pPanel->TranslateToControl(msg))
                {
                    // The hook may alter the message before the caller of GetMessage sees it, and
                    // WM_NULL is ignored by whatever it is dispatched to.
                    msg.message = WM_NULL;
                }
                break;
            }
        }
    }
    return CallNextHookEx(g_hInputHook, nCode, wParam, lParam);
}

LRESULT CALLBACK CWebBrowser2::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_NCCREATE)
    {
        const auto* pCreate = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
        if (auto* pCreating = static_cast<CWebBrowser2*>(pCreate->lpCreateParams); pCreating != nullptr)
        {
            // CreateWindowExW has not returned yet, so m_hWnd is set here; otherwise the
            // comparison below would keep the remaining creation messages from OnMessage.
            pCreating->m_hWnd = hWnd;
        }
    }
    auto* pPanel = reinterpret_cast<CWebBrowser2*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (pPanel != nullptr && pPanel->m_hWnd == hWnd)
    {
        return pPanel->OnMessage(hWnd, uMsg, wParam, lParam);
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

LRESULT CWebBrowser2::OnMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_SIZE:
    {
        RECT rc{};
        GetClientRect(m_hWnd, &rc);
        if (m_pSite != nullptr)
        {
            m_pSite->SetObjectRects(rc);
        }
        if (m_hWndText != nullptr)
        {
            ::MoveWindow(m_hWndText, 0, 0, rc.right, rc.bottom, TRUE);
            SetTextMargins();
        }
        return 0;
    }
    case WM_ERASEBKGND:
    {
        RECT rc{};
        GetClientRect(m_hWnd, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, m_hbrText);
        // Nonzero tells the system that the background has been erased.
        return 1;
    }
    // A read-only edit box asks for its colours with WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT. The
    // returned brush stays the panel's own and is deleted in Destroy, after the window.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        if (reinterpret_cast<HWND>(lParam) == m_hWndText)
        {
            const HDC hdc = reinterpret_cast<HDC>(wParam);
            SetTextColor(hdc, kTextColour);
            SetBkColor(hdc, kPanelColour);
            return reinterpret_cast<LRESULT>(m_hbrText);
        }
        break;
    case kMsgStartText:
        // Once: every navigation error after the first that said so says it again.
        if (!m_bShowingText)
        {
            StartText();
        }
        return 0;
    case kMsgTextFetched:
        OnTextFetched();
        return 0;
    // Child windows still exist at this point, so the control can be closed within its window.
    // Destroy itself does not lead here, having cleared the window's pointer first.
    case WM_DESTROY:
        // The parent went first: let go of everything that needs the window.
        if (m_fetch.joinable())
        {
            m_fetch.request_stop();
            m_fetch.join();
        }
        ReleaseControl();
        break;
    case WM_NCDESTROY:
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        // A later Destroy then skips DestroyWindow but still frees the font and brush and takes
        // the panel off the list. The default handling below uses the hWnd parameter, as the
        // member is now null.
        m_hWnd = nullptr;
        m_hWndText = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}
