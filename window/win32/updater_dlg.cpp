/*
 * Runs the updater's main window as a modal dialog and ties its controls to the core that holds
 * the run's state. The run's threads only post messages here; the dialog's thread then takes the
 * gathered reports, spaced out by a timer, and writes them to the bars, the tooltip and the status
 * label. Start and quit requests go to the core, and the modal loop ends once the core hands out
 * an exit code. Positions are kept unscaled and multiplied by one percentage taken from the
 * display's DPI.
 */
#include "window/win32/updater_dlg.h"

#include "app/game_launcher.h"
#include "app/win32/win32_text.h"
#include "update/files/program_name.h"
#include "window/resource_ids.h"

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>

namespace
{

// Posted by the core's wake-ups and the mirror list fetch, each handled on this thread.
constexpr UINT kMsgReports = WM_APP + 20;
constexpr UINT kMsgWorkerFinished = WM_APP + 21;
constexpr UINT kMsgMirrorList = WM_APP + 22; // lParam: a MirrorListResult to take over
// Posted by the window to itself, so that a box opens only after the batch that reported the error
// is done.
constexpr UINT kMsgErrorDetail = WM_APP + 23;

constexpr UINT_PTR kViewTimer = 1;

COLORREF ColorRef(const CSkinColor& cr)
{
    return RGB(cr.r, cr.g, cr.b);
}

// The DPI of the window's monitor (GetDpiForWindow, Windows 10 1607 and later), else the system's.
UINT WindowDpi(HWND hWnd)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up at run time, since a direct import would keep the program from starting on a
    // Windows whose user32 lacks the function.
    static const auto pGetDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (pGetDpiForWindow != nullptr)
    {
        if (const UINT nDpi = pGetDpiForWindow(hWnd); nDpi != 0)
        {
            return nDpi;
        }
    }
    const HDC hDC = ::GetDC(nullptr);
    const int nDpi = ::GetDeviceCaps(hDC, LOGPIXELSX);
    ::ReleaseDC(nullptr, hDC);
    return nDpi > 0 ? static_cast<UINT>(nDpi) : 96;
}

// The registered message the news panel's control manager asks the window with.
UINT SiteMessage()
{
    static const UINT nMessage = ::RegisterWindowMessageW(L"CustomControlSiteMsg");
    return nMessage;
}

} // namespace

CUpdaterDlg::CUpdaterDlg(std::vector<std::string> arguments, CSettings settings, CBrowserExternal* pExternal)
    : m_pExternal(pExternal), m_launchGame([](std::string* pError) { return LaunchGameClient(pError); }),
      m_core(std::move(arguments), std::move(settings),
             {// From the run's threads: a message each, handled on this thread. A window already gone drops it.
              [this] { ::PostMessageW(m_hWnd, kMsgReports, 0, 0); },
              [this] { ::PostMessageW(m_hWnd, kMsgWorkerFinished, 0, 0); }})
{
    const HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    // Loaded without LR_SHARED, so the dialog owns both icons and the destructor has to destroy
    // them.
    m_hIcon = static_cast<HICON>(::LoadImageW(hInstance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    m_hSmallIcon =
        static_cast<HICON>(::LoadImageW(hInstance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
}

CUpdaterDlg::~CUpdaterDlg()
{
    m_core.RequestStop();
    if (m_hIcon != nullptr)
    {
        ::DestroyIcon(m_hIcon);
    }
    if (m_hSmallIcon != nullptr)
    {
        ::DestroyIcon(m_hSmallIcon);
    }
}

std::wstring CUpdaterDlg::AppName() const
{
    return WideFromUtf8(ApplicationName());
}

// Returns -1 when the dialog cannot be made, else the exit code FinishQuit stored. The dialog's
// own result is not used for that, because the loop is ended by a quit message and not by
// EndDialog.
int CUpdaterDlg::DoModal()
{
    const INT_PTR nResult = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATER_DIALOG),
                                              nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
    if (nResult == -1)
    {
        return -1;
    }
    return m_nExitCode;
}

// Finds the object for a message through DWLP_USER, where WM_INITDIALOG stores the pointer DoModal
// passed. Messages sent before that, such as WM_SETFONT, find null there and get the default
// handling.
INT_PTR CALLBACK CUpdaterDlg::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_INITDIALOG)
    {
        auto* pDlg = reinterpret_cast<CUpdaterDlg*>(lParam);
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        pDlg->m_hWnd = hWnd;
        return pDlg->OnInitDialog();
    }
    auto* pDlg = reinterpret_cast<CUpdaterDlg*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    if (pDlg == nullptr)
    {
        return FALSE;
    }
    const INT_PTR nResult = pDlg->OnMessage(uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY)
    {
        pDlg->m_hWnd = nullptr;
    }
    return nResult;
}

// Gives TRUE for a handled message and FALSE to leave it to the dialog manager. The colour
// messages and WM_QUERYDRAGICON are exceptions by Windows' rules: their brush or icon handle is
// returned directly, while other results go through DWLP_MSGRESULT.
INT_PTR CUpdaterDlg::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // What a dialog procedure answers besides TRUE or FALSE.
    const auto answer = [this](LRESULT nResult)
    {
        ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, nResult);
        return TRUE;
    };
    // A registered message number is known only at run time, so it cannot be a case of the switch.
    if (uMsg == SiteMessage())
    {
        return answer(OnCustomControlSiteMsg(wParam, lParam));
    }
    switch (uMsg)
    {
    case WM_PAINT:
        if (::IsIconic(m_hWnd))
        {
            OnPaint();
            return TRUE;
        }
        return FALSE;
    case WM_ERASEBKGND:
        return answer(OnEraseBkgnd());
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_NCHITTEST:
        // The background is the window's caption: it is dragged by any point no control covers.
        return answer(HTCAPTION);
    case WM_SIZE:
        LayoutControls();
        return FALSE;
    case WM_DPICHANGED:
    {
        // The new DPI is in wParam: 144 gives a scale of 150. It is stored first because the size
        // and the placements below are worked out from it.
        m_nScale = ::MulDiv(HIWORD(wParam), 100, 96);
        ApplyScale();
        const auto* pRect = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(m_hWnd, nullptr, pRect->left, pRect->top, ScalePixels(kWindowSize.cx, m_nScale),
                       ScalePixels(kWindowSize.cy, m_nScale), SWP_NOZORDER | SWP_NOACTIVATE);
        PlaceMirrorCombo();
        LayoutControls();
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_DRAWITEM:
        OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CTLCOLORBTN:
        if (CSkinButton* pButton = ButtonOf(reinterpret_cast<HWND>(lParam)))
        {
            return reinterpret_cast<INT_PTR>(pButton->OnCtlColor());
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == m_status.GetSafeHwnd())
        {
            // A hollow brush, so Windows does not fill the label with the dialog's colour over the
            // skin.
            return reinterpret_cast<INT_PTR>(::GetStockObject(NULL_BRUSH));
        }
        return FALSE;
    case WM_COMMAND:
    {
        const UINT nId = LOWORD(wParam);
        const UINT nCode = HIWORD(wParam);
        if (nCode == BN_CLICKED && lParam != 0)
        {
            if (CSkinButton* pButton = ButtonOf(reinterpret_cast<HWND>(lParam)))
            {
                pButton->OnClicked();
            }
        }
        switch (nId)
        {
        case IDC_START: // also Enter
            OnOK();
            return TRUE;
        case IDC_VOTE: // also Escape: every cancel command is the vote action
            OnVote();
            return TRUE;
        case IDC_CLOSE:
        case IDC_EXIT:
            OnCancel();
            return TRUE;
        case IDC_MINIMIZE:
            OnMinimize();
            return TRUE;
        case IDC_MIRRORS:
            if (nCode == CBN_SELCHANGE)
            {
                m_core.SetMirrorSelection(static_cast<int>(::SendMessageW(m_mirrorCombo, CB_GETCURSEL, 0, 0)));
            }
            return TRUE;
        default:
            return FALSE;
        }
    }
    case WM_CLOSE:
        // The window system's close (Alt+F4, the task bar) asks like the Exit button.
        OnCancel();
        return TRUE;
    case WM_TIMER:
        if (wParam == kViewTimer)
        {
            FlushView();
            return TRUE;
        }
        return FALSE;
    case kMsgReports:
        OnViewReported();
        return TRUE;
    case kMsgWorkerFinished:
        OnWorkerFinished();
        return TRUE;
    case kMsgMirrorList:
    {
        // Owned from here on, so the result is freed on each path, also when a list is already
        // loaded and this one is dropped.
        const std::unique_ptr<MirrorListResult> pResult(reinterpret_cast<MirrorListResult*>(lParam));
        if (pResult && !m_core.IsMirrorListLoaded())
        {
            FillMirrorList(*pResult);
        }
        return TRUE;
    }
    case kMsgErrorDetail:
        // One box at a time; the run goes on reporting while it is open.
        if (!m_bShowingDetail && !m_pendingDetails.empty())
        {
            // The box runs its own message loop, in which further kMsgErrorDetail messages arrive.
            // The flag makes them pass without a second box, and their texts stay queued.
            m_bShowingDetail = true;
            // Copied out and removed before the box opens, since FlushView can add to the list
            // while it is open.
            const std::string strDetail = m_pendingDetails.front();
            m_pendingDetails.erase(m_pendingDetails.begin());
            ::MessageBoxW(m_hWnd, WideFromUtf8(strDetail).c_str(), AppName().c_str(), MB_OK | MB_ICONWARNING);
            m_bShowingDetail = false;
            // Makes up for the messages passed over meanwhile. With A, B and C reported together,
            // the messages for B and C are used up while A's box is open; this one opens B's box,
            // and the next round C's.
            if (!m_pendingDetails.empty())
            {
                ::PostMessageW(m_hWnd, kMsgErrorDetail, 0, 0);
            }
        }
        return TRUE;
    case WM_DESTROY:
        if (m_bTimerSet)
        {
            ::KillTimer(m_hWnd, kViewTimer);
        }
        m_browser.Destroy();
        return FALSE;
    default:
        return FALSE;
    }
}

// Sets the window up in a fixed order: controls are attached before anything touches them, and the
// scale is set before the layout. LoadMirrorList runs a message loop, so other messages are
// already handled during this call, with the window laid out by then.
BOOL CUpdaterDlg::OnInitDialog()
{
    DoDataExchange();
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
    ::SetWindowTextW(m_hWnd, WideFromUtf8(kWindowTitle).c_str());
    m_core.ParseCommandLine();

    SetUpSkin();
    LayoutControls();
    ::ShowScrollBar(m_browser.GetSafeHwnd(), SB_BOTH, FALSE);
    m_browser.Navigate(NewsUrl(m_core.Settings()));
    LoadMirrorList();
    CentreOnScreen();
    return TRUE;
}

void CUpdaterDlg::DoDataExchange()
{
    m_btnMinimize.Attach(::GetDlgItem(m_hWnd, IDC_MINIMIZE));
    m_mirrorCombo = ::GetDlgItem(m_hWnd, IDC_MIRRORS);
    m_status.Attach(::GetDlgItem(m_hWnd, IDC_STATUS));
    m_progressTotal.Attach(::GetDlgItem(m_hWnd, IDC_PROGRESS_TOTAL));
    m_progressFile.Attach(::GetDlgItem(m_hWnd, IDC_PROGRESS_FILE));
    m_btnExit.Attach(::GetDlgItem(m_hWnd, IDC_EXIT));
    m_btnVote.Attach(::GetDlgItem(m_hWnd, IDC_VOTE));
    m_btnStart.Attach(::GetDlgItem(m_hWnd, IDC_START));
    m_btnClose.Attach(::GetDlgItem(m_hWnd, IDC_CLOSE));
    // The panel makes its own window at the template's place in the tab order: after the mirror selector.
    if (m_browser.Create(m_hWnd, IDC_NEWS, m_pExternal))
    {
        ::SetWindowPos(m_browser.GetSafeHwnd(), m_mirrorCombo, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_browser.SetDocumentCompleteHandler([this](const std::string& strUrl) { OnDocumentComplete(strUrl); });
        m_browser.SetNewWindowRule(&m_newWindowRule);
    }
    // The run's figures over both bars.
    m_hFiguresTip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
    for (const HWND hBar : {m_progressFile.GetSafeHwnd(), m_progressTotal.GetSafeHwnd()})
    {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // The bar's handle serves as the tool's id, and the tooltip subclasses the bar to see its
        // mouse messages without the window passing them on.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(hBar);
        tool.lpszText = m_wstrFigures.data();
        ::SendMessageW(m_hFiguresTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // Until this is set, LayoutControls returns at once, should a WM_SIZE come before the controls
    // are attached.
    m_bAttached = true;
}

void CUpdaterDlg::SetUpSkin()
{
    // A percentage of 96 DPI: 120 DPI gives 125, 192 gives 200.
    m_nScale = ::MulDiv(static_cast<int>(WindowDpi(m_hWnd)), 100, 96);
    m_background.LoadSkin(IDB_BACKGROUND);
    ApplyScale();
    RECT rcWindow{};
    ::GetWindowRect(m_hWnd, &rcWindow);
    ::SetWindowPos(m_hWnd, nullptr, rcWindow.left, rcWindow.top, ScalePixels(kWindowSize.cx, m_nScale),
                   ScalePixels(kWindowSize.cy, m_nScale), SWP_NOZORDER | SWP_NOACTIVATE);

    PlaceMirrorCombo();
    SetUpProgress(m_progressFile);
    SetUpProgress(m_progressTotal);
    m_status.SetBackground(&m_background, kStatusSkinOffset.x, kStatusSkinOffset.y);

    SetUpButton(m_btnClose, kCloseButtonSkin);
    SetUpButton(m_btnMinimize, kMinimizeButtonSkin);
    SetUpButton(m_btnStart, kStartButtonSkin);
    SetUpButton(m_btnVote, kVoteButtonSkin);
    SetUpButton(m_btnExit, kExitButtonSkin);
}

void CUpdaterDlg::PlaceMirrorCombo()
{
    // The template's place, in the template font's base units (the skin's slot is drawn for those), at the
    // display's scale; the height is the drop-down list's.
    const CLayoutRect rc = DialogUnitsToPixels(kMirrorComboTemplateRect);
    MoveControl(m_mirrorCombo, rc);
}

// Hands m_nScale to the background, the news panel and the buttons, at setup and after a DPI
// change. At setup the buttons have no images yet; SetUpButton fits them again once it has set
// them.
void CUpdaterDlg::ApplyScale()
{
    m_background.SetScale(m_nScale);
    m_browser.SetScale(m_nScale);
    for (CSkinButton* pButton : {&m_btnClose, &m_btnMinimize, &m_btnStart, &m_btnVote, &m_btnExit})
    {
        pButton->SetScale(m_nScale);
        pButton->FitToImage();
    }
}

// Begins with a range of 0 to 100 at zero; the first range the run reports replaces it in
// FlushView.
void CUpdaterDlg::SetUpProgress(CSkinProgressCtrl& progress)
{
    progress.SetTrackColor(ColorRef(kBarTrackColor));
    progress.SetFillColor(ColorRef(kBarFillColor));
    ::SendMessageW(progress.GetSafeHwnd(), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    ::SendMessageW(progress.GetSafeHwnd(), PBM_SETPOS, 0, 0);
    progress.ShowLabel(FALSE);
}

// Used for the first look of each button and again when Start turns into Play, so it has to work
// on a button that already has images and a tooltip.
void CUpdaterDlg::SetUpButton(CSkinButton& button, const CButtonSkin& skin)
{
    const COLORREF crTransparent = ColorRef(kTransparentColor);
    button.SetImages(skin.nIDHot, crTransparent, skin.nIDNormal, crTransparent);
    button.SetPressShift(0, FALSE);
    button.SetHoverFrame(FALSE, FALSE);
    button.SetImageAlign(0, FALSE);
    button.FitToImage();
    button.SetToolTip(WideFromUtf8(skin.pszToolTip).c_str(), TRUE);
    button.SetHoverCursor(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(IDC_HAND)), FALSE);
}

void CUpdaterDlg::MoveControl(HWND hControl, const CLayoutRect& rc) const
{
    if (hControl == nullptr)
    {
        return;
    }
    ::MoveWindow(hControl, ScalePixels(rc.x, m_nScale), ScalePixels(rc.y, m_nScale), ScalePixels(rc.cx, m_nScale),
                 ScalePixels(rc.cy, m_nScale), TRUE);
}

// Places the controls from constants and the present scale, so repeated calls give the same
// result. The mirror selector is left out: PlaceMirrorCombo moves it after a change of scale.
void CUpdaterDlg::LayoutControls()
{
    if (!m_bAttached)
    {
        return;
    }
    MoveControl(m_btnMinimize.GetSafeHwnd(), kMinimizeButtonRect);
    MoveControl(m_btnClose.GetSafeHwnd(), kCloseButtonRect);
    MoveControl(m_btnStart.GetSafeHwnd(), kStartButtonRect);
    MoveControl(m_btnVote.GetSafeHwnd(), kVoteButtonRect);
    MoveControl(m_btnExit.GetSafeHwnd(), kExitButtonRect);
    MoveControl(m_progressFile.GetSafeHwnd(), kFileBarRect);
    MoveControl(m_progressTotal.GetSafeHwnd(), kTotalBarRect);
    const CLayoutRect rcNews = NewsPanelRect(m_bNewsShown);
    const RECT rc{ScalePixels(rcNews.x, m_nScale), ScalePixels(rcNews.y, m_nScale),
                  ScalePixels(rcNews.Right(), m_nScale), ScalePixels(rcNews.Bottom(), m_nScale)};
    m_browser.MoveWindow(rc);
    MoveControl(m_status.GetSafeHwnd(), kStatusLineRect);
}

void CUpdaterDlg::LoadMirrorList()
{
    // Captured in place of this, so the callback touches no member of the dialog when the fetch
    // ends.
    const HWND hWnd = m_hWnd;
    m_core.LoadMirrorList(
        [hWnd](MirrorListResult result)
        {
            auto* pResult = new MirrorListResult(std::move(result));
            // A posted message carries the result until its handler takes it over; if the post
            // fails no handler will, so it is freed here.
            if (!::PostMessageW(hWnd, kMsgMirrorList, 0, reinterpret_cast<LPARAM>(pResult)))
            {
                delete pResult;
            }
        });
    // The player sees the window with its mirror list filled in; until then messages are handled as usual.
    while (!m_core.IsMirrorListLoaded())
    {
        MSG msg{};
        const BOOL bGot = ::GetMessageW(&msg, nullptr, 0, 0);
        // GetMessage has already removed the WM_QUIT it reports with 0, so it is posted again for
        // the dialog's own loop to end on. An error, -1, quits with 0.
        if (bGot == 0 || bGot == -1)
        {
            ::PostQuitMessage(bGot == 0 ? static_cast<int>(msg.wParam) : 0);
            break;
        }
        // The dialog's own loop does not run yet, so Tab, Enter and Escape have to be handled
        // here.
        if (!::IsDialogMessageW(m_hWnd, &msg))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

void CUpdaterDlg::FillMirrorList(const MirrorListResult& result)
{
    const CWindowCore::CMirrorItems items = m_core.FillMirrorList(result);
    for (const std::string& strDescription : items.descriptions)
    {
        ::SendMessageW(m_mirrorCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(strDescription).c_str()));
    }
    // After a successful fetch a selection of -1 is set too, which clears the combo; after a
    // failed one it is left alone.
    if (result.bFetched || items.nSelection >= 0)
    {
        ::SendMessageW(m_mirrorCombo, CB_SETCURSEL, static_cast<WPARAM>(items.nSelection), 0);
    }
    // Read back from the combo, so the core holds what the player sees, -1 for none.
    m_core.SetMirrorSelection(static_cast<int>(::SendMessageW(m_mirrorCombo, CB_GETCURSEL, 0, 0)));
    // The list opens as wide as the longest description needs.
    const HDC hDC = ::GetDC(m_mirrorCombo);
    // A new DC has the system font selected, which would give widths that do not match the combo's
    // text. Null means the combo uses the system font already.
    const auto hFont = reinterpret_cast<HFONT>(::SendMessageW(m_mirrorCombo, WM_GETFONT, 0, 0));
    const HGDIOBJ hOld = hFont != nullptr ? ::SelectObject(hDC, hFont) : nullptr;
    int nWidest = 0;
    for (const std::string& strDescription : items.descriptions)
    {
        const std::wstring wstrText = WideFromUtf8(strDescription);
        SIZE size{};
        ::GetTextExtentPoint32W(hDC, wstrText.c_str(), static_cast<int>(wstrText.size()), &size);
        nWidest = std::max<int>(nWidest, size.cx);
    }
    if (hOld != nullptr)
    {
        ::SelectObject(hDC, hOld);
    }
    ::ReleaseDC(m_mirrorCombo, hDC);
    // Room for both borders, a scroll bar and 8 pixels to spare. With a widest text of 200,
    // borders of 2 and a scroll bar of 17, the list gets 229.
    const int nMargins = 2 * ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL) + 8;
    ::SendMessageW(m_mirrorCombo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(nWidest + nMargins), 0);
    // The player pressed Start in the updater that handed this one the run.
    if (m_core.TakeStartAtOnce())
    {
        // Comes last, because the core must have the mirror selection before the run starts.
        OnOK();
    }
}

void CUpdaterDlg::CentreOnScreen()
{
    RECT rcWindow{};
    ::GetWindowRect(m_hWnd, &rcWindow);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
    {
        return;
    }
    // The work area leaves out the task bar and may start away from zero on a second monitor,
    // hence its left and top are added below. A width of 1920 with a window of 800 leaves 560 on
    // both sides.
    const RECT& rcWork = monitor.rcWork;
    const int cx = rcWindow.right - rcWindow.left;
    const int cy = rcWindow.bottom - rcWindow.top;
    ::SetWindowPos(m_hWnd, nullptr, rcWork.left + (rcWork.right - rcWork.left - cx) / 2,
                   rcWork.top + (rcWork.bottom - rcWork.top - cy) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CUpdaterDlg::OnDocumentComplete(const std::string&)
{
    m_bNewsShown = true;
    LayoutControls();
}

BOOL CUpdaterDlg::OnEraseBkgnd()
{
    m_background.BeginBuffer(m_hWnd);
    m_background.DrawSkin(0, 0, kWindowSize.cx, kWindowSize.cy, -1, -1);
    RECT rcEmpty{};
    m_background.EndBuffer(m_hWnd, &rcEmpty, nullptr, SRCCOPY);
    return TRUE;
}

void CUpdaterDlg::OnPaint()
{
    PAINTSTRUCT paint{};
    const HDC hDC = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hDC), 0);
    RECT rcClient{};
    ::GetClientRect(m_hWnd, &rcClient);
    // The added 1 rounds an odd remainder up: 5 spare pixels put the icon 3 in.
    const int x = (rcClient.right - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rcClient.bottom - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(hDC, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

CSkinButton* CUpdaterDlg::ButtonOf(HWND hControl)
{
    for (CSkinButton* pButton : {&m_btnMinimize, &m_btnExit, &m_btnVote, &m_btnStart, &m_btnClose})
    {
        // Without the null test, a null handle would match a button that has no window.
        if (hControl != nullptr && pButton->GetSafeHwnd() == hControl)
        {
            return pButton;
        }
    }
    return nullptr;
}

void CUpdaterDlg::OnDrawItem(const DRAWITEMSTRUCT* pDraw)
{
    if (CSkinButton* pButton = ButtonOf(pDraw->hwndItem))
    {
        pButton->DrawItem(pDraw);
    }
}

LRESULT CUpdaterDlg::OnCustomControlSiteMsg(WPARAM wParam, LPARAM lParam)
{
    return AnswerCustomControlSiteMsg(wParam, lParam);
}

// Does both jobs of the one button, as the core decides: starts the run, or launches the game and
// quits, even if the launch failed. The button stays disabled from here until FlushView gets a
// PlayState event.
void CUpdaterDlg::OnOK()
{
    if (m_core.IsQuitting())
    {
        return;
    }
    ::EnableWindow(m_btnStart.GetSafeHwnd(), FALSE);
    if (m_core.Start() == CWindowCore::EStart::Play)
    {
        LaunchGame();
        PostQuitMessage(0);
    }
}

void CUpdaterDlg::LaunchGame()
{
    std::string strError;
    if (m_launchGame && m_launchGame(&strError))
    {
        return;
    }
    ::MessageBoxW(m_hWnd, WideFromUtf8(kLaunchFailedText).c_str(), AppName().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// The box runs a message loop, so the run can go on or finish behind the question. The core is
// therefore told when the question opens and closes, and its answer, not the player's alone,
// decides whether to quit now.
void CUpdaterDlg::OnCancel()
{
    if (!m_core.BeginQuitQuestion())
    {
        return;
    }
    const int nAnswer =
        ::MessageBoxW(m_hWnd, WideFromUtf8(kQuitQuestion).c_str(), AppName().c_str(), MB_OKCANCEL | MB_ICONQUESTION);
    if (m_core.EndQuitQuestion(nAnswer == IDOK))
    {
        PostQuitMessage(0);
    }
}

void CUpdaterDlg::OnVote()
{
    ::ShellExecuteW(nullptr, L"open", WideFromUtf8(VoteUrl(m_core.Settings())).c_str(), nullptr, nullptr, SW_SHOW);
}

void CUpdaterDlg::OnMinimize()
{
    ::ShowWindow(m_hWnd, SW_MINIMIZE);
}

// Hides the Win32 function of the same name inside the class: the call that ends the loop is
// written with ::. This one asks the core, hides the window at once, and leaves the loop running
// until the core gives an exit code.
void CUpdaterDlg::PostQuitMessage(int nExitCode)
{
    if (!m_core.Quit(nExitCode))
    {
        return;
    }
    ::ShowWindow(m_hWnd, SW_HIDE);
    // The stopped run's thread ends on its own (OnWorkerFinished).
    FinishQuit();
}

void CUpdaterDlg::OnWorkerFinished()
{
    // The run reports nothing more: what it reported last is on the window before the run counts as ended.
    FlushView();
    m_core.OnWorkerFinished();
    if (m_core.HandedOver())
    {
        // The new updater runs the update in its own window.
        PostQuitMessage(0);
        return;
    }
    FinishQuit();
}

// Tried from both sides, on a quit and when the run's thread has ended, since either can come
// last. The exit code is stored for DoModal, which returns it.
void CUpdaterDlg::FinishQuit()
{
    if (const std::optional<int> nExitCode = m_core.FinishQuit())
    {
        m_nExitCode = *nExitCode;
        // Ends the dialog's modal loop.
        ::PostQuitMessage(*nExitCode);
    }
}

// Answers a wake-up: shows the reports at once if enough time has passed, else leaves them to one
// timer. Reports posted during the wait join the same batch.
void CUpdaterDlg::OnViewReported()
{
    const auto due = m_core.ReportsDueIn(CWindowCore::Clock::now());
    if (due <= CWindowCore::Clock::duration::zero())
    {
        FlushView();
    }
    else if (!m_bTimerSet)
    {
        // Rounded up to whole milliseconds: 22.4 left becomes 23, as 22 would tick too early.
        m_bTimerSet =
            ::SetTimer(m_hWnd, kViewTimer, static_cast<UINT>(std::chrono::ceil<std::chrono::milliseconds>(due).count()),
                       nullptr) != 0;
    }
}

void CUpdaterDlg::FlushView()
{
    // This batch also covers what the timer was waiting for, so its tick is no longer needed.
    if (m_bTimerSet)
    {
        ::KillTimer(m_hWnd, kViewTimer);
        m_bTimerSet = false;
    }
    const CWindowCore::CReports reports = m_core.TakeReports();
    for (const CMainWindowView::Bar bar : {CMainWindowView::Bar::File, CMainWindowView::Bar::Total})
    {
        const HWND hBar = ProgressOf(bar).GetSafeHwnd();
        // The range has to go first. The control limits a position to its present range: 500 sent
        // while the bar still runs to 100 would stop at 100.
        if (reports.Of(bar).nHigh)
        {
            ::SendMessageW(hBar, PBM_SETRANGE32, 0, *reports.Of(bar).nHigh);
        }
        if (reports.Of(bar).nPos)
        {
            ::SendMessageW(hBar, PBM_SETPOS, static_cast<WPARAM>(*reports.Of(bar).nPos), 0);
        }
    }
    if (reports.strFigures && m_hFiguresTip != nullptr)
    {
        m_wstrFigures = WideFromUtf8(*reports.strFigures);
        for (const HWND hBar : {m_progressFile.GetSafeHwnd(), m_progressTotal.GetSafeHwnd()})
        {
            TOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.hwnd = m_hWnd;
            // The window and the bar's handle together name the tool, and must match those given
            // to TTM_ADDTOOLW.
            tool.uId = reinterpret_cast<UINT_PTR>(hBar);
            tool.lpszText = m_wstrFigures.data();
            ::SendMessageW(m_hFiguresTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    // Every line is shown in order, the label ending on the latest.
    for (const CViewMailbox::CEvent& event : reports.events)
    {
        switch (event.kind)
        {
        case CViewMailbox::CEvent::EKind::Status:
            m_status.SetText(event.strText);
            break;
        case CViewMailbox::CEvent::EKind::PlayState:
            ::EnableWindow(m_btnStart.GetSafeHwnd(), TRUE);
            SetUpButton(m_btnStart, kPlayButtonSkin);
            break;
        case CViewMailbox::CEvent::EKind::ErrorDetail:
            // Shown outside this batch: the box's own message loop must not show the next batch inside this one.
            m_pendingDetails.push_back(event.strText);
            ::PostMessageW(m_hWnd, kMsgErrorDetail, 0, 0);
            break;
        }
    }
}
