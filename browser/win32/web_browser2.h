#pragma once

#include "browser/win32/browser_external_dispatch.h"
#include "browser/win32/browser_occ_manager.h"

#include <exdisp.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class CBrowserExternal;
class CNewWindowRule;
class COleControlSite;

// The news panel: a child window of its own (class "VarnholtNewsPanel", at the control id it is given) holding
// the WebBrowser control, placed in-place through a site the control manager (CBrowserOccManager) asks the
// window for. The panel shows nothing until its first document completes: it stays at zero size
// whatever the window lays it out to. Where the system has no HTML engine (the control cannot be made, or cannot
// make a document), the panel shows the page's text instead, fetched over HTTP, in a read-only text control in
// the skin's colours. New windows the page asks for are never opened by the control: the window's rule decides,
// and an allowed address goes to the default browser. User-interface thread only (the thread that created it).
class CWebBrowser2 : private CControlSiteEvents
{
public:
    using DocumentCompleteHandler = std::function<void(const std::string& strUrl)>;
    using UrlOpener = std::function<void(const std::string& strUrl)>;

    static constexpr const wchar_t* kClassName = L"VarnholtNewsPanel";
    // The control id of the text control inside the panel.
    static constexpr int kTextControlId = 1;
    // The most of the page fetched for its text.
    static constexpr std::uint64_t kMaxPageBytes = 1024 * 1024;

    CWebBrowser2();
    ~CWebBrowser2() override;
    CWebBrowser2(const CWebBrowser2&) = delete;
    CWebBrowser2& operator=(const CWebBrowser2&) = delete;

    // Makes the panel window in hParent at nControlId (visible, no border, zero size) and the WebBrowser control
    // in it; pExternal (not owned, may be null) is offered to page scripts as window.external. False only when
    // the panel window cannot be made; a control that cannot be made or placed leaves the panel to the text.
    // Needs OLE initialised on this thread (OleInitialize).
    bool Create(HWND hParent, int nControlId, CBrowserExternal* pExternal);
    // Lets go of the control, ends a fetch of the page's text (within about a second) and destroys the window.
    void Destroy();

    // Starts loading strUrl (UTF-8) in the background: the control's Navigate, or the text's fetch.
    void Navigate(const std::string& strUrl);
    // Where the panel goes, in client pixels of the parent. Until the first document completes the panel keeps a
    // zero size and only remembers rc.
    void MoveWindow(const RECT& rc);

    // The display's scale in percent (100 at 96 DPI): the page's text is drawn at that size, with margins to match.
    void SetScale(int nPercent);

    void SetDocumentCompleteHandler(DocumentCompleteHandler handler) { m_onDocumentComplete = std::move(handler); }
    // The rule that decides which of the page's new-window requests are opened (null: none is).
    void SetNewWindowRule(CNewWindowRule* pRule) { m_pNewWindowRule = pRule; }
    // How an allowed address is opened (the shell's "open" unless set).
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The text control, when the panel shows the page's text.
    HWND GetTextWindow() const { return m_hWndText; }
    bool IsShowingText() const { return m_bShowingText; }
    // Whether a document (or the page's text) has completed.
    bool IsDocumentComplete() const { return m_bDocumentComplete; }
    // Whether the page's text is being fetched (or its end not yet taken by the window).
    bool IsFetchingText() const { return m_fetch.joinable(); }
    // The control and its site (null before Create, after Destroy and in the text fallback); for tests.
    IWebBrowser2* GetControl() const { return m_pBrowser; }
    COleControlSite* GetSite() const { return m_pSite; }

    // A click or key press in the panel, as the panel's input watch reports it; public for tests.
    void OnUserGesture();

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Sees every message this thread takes from its queue: a click or key in a panel is a gesture for the
    // new-window rule, and a key for the page is offered to the control first.
    static LRESULT CALLBACK InputHookProc(int nCode, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool Contains(HWND hWnd) const;
    // Offers a key message to the control's accelerator handling; true when the control used it.
    bool TranslateToControl(MSG& msg);

    // CControlSiteEvents
    void OnDocumentComplete(const std::wstring& wstrUrl, bool bTopLevel) override;
    void OnNavigateError(const std::wstring& wstrUrl, long nStatus, bool bTopLevel) override;
    void OnNewWindow(const std::wstring& wstrUrl, bool bAddressKnown, DWORD dwFlags) override;

    bool CreateControl();
    void ReleaseControl();
    void StartText();
    void OnTextFetched();
    void SetTextMargins();
    void SetTextFont();
    void Complete(const std::string& strUrl);
    void ApplyRect();

    HWND m_hWnd = nullptr;
    HWND m_hWndText = nullptr;
    HBRUSH m_hbrText = nullptr;
    HFONT m_hFont = nullptr;
    IWebBrowser2* m_pBrowser = nullptr;
    COleControlSite* m_pSite = nullptr;
    COleControlContainer m_container;
    std::unique_ptr<CBrowserExternalDispatch> m_pExternalDispatch;
    CNewWindowRule* m_pNewWindowRule = nullptr;
    DocumentCompleteHandler m_onDocumentComplete;
    UrlOpener m_openUrl;
    std::string m_strUrl;
    RECT m_rcWanted{};
    bool m_bDocumentComplete = false;
    bool m_bShowingText = false;
    int m_nScale = 100;

    // The fetch of the page's text: its thread hands the body over under the mutex and wakes the window.
    std::mutex m_mutex;
    std::optional<std::string> m_fetchedBody;
    bool m_bFetchEnded = false;
    std::jthread m_fetch;
};
