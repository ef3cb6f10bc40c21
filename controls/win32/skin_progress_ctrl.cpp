/*
 * Replaces the behaviour and drawing of a progress bar window by subclassing it. OnMessage answers
 * the standard progress messages from the object's own range, position, step and colours, and adds
 * a text label with its own colour. Setters mostly just invalidate; a new position repaints at
 * once, but only when the filled width changes. OnPaint derives everything from the current
 * members and draws through a CBufferDC.
 */
#include "controls/win32/skin_progress_ctrl.h"

#include "controls/win32/buffer_dc.h"

#include <cwchar>

namespace
{

// Must be the same where the subclass is set and where it is removed.
constexpr UINT_PTR kSubclassId = 0x5350; // "SP"

} // namespace

CSkinProgressCtrl::~CSkinProgressCtrl()
{
    // Stops the window from calling into a destroyed object; m_hWnd is already null if the window
    // went first.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
    {
        ::RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    }
}

void CSkinProgressCtrl::Attach(HWND hWnd)
{
    m_hWnd = hWnd;
    ::SetWindowSubclass(hWnd, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK CSkinProgressCtrl::SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                 DWORD_PTR pThis)
{
    auto* pCtrl = reinterpret_cast<CSkinProgressCtrl*>(pThis);
    // After this message the handle is invalid, and a null m_hWnd tells the other methods so.
    if (uMsg == WM_NCDESTROY)
    {
        ::RemoveWindowSubclass(hWnd, SubclassProc, kSubclassId);
        pCtrl->m_hWnd = nullptr;
        return ::DefSubclassProc(hWnd, uMsg, wParam, lParam);
    }
    return pCtrl->OnMessage(uMsg, wParam, lParam);
}

void CSkinProgressCtrl::Invalidate(BOOL bErase) const
{
    if (m_hWnd != nullptr)
    {
        ::InvalidateRect(m_hWnd, nullptr, bErase);
    }
}

COLORREF CSkinProgressCtrl::SetFillColor(COLORREF crFill)
{
    // Invalidating before the new colour is stored does no harm: it only marks the area, and
    // WM_PAINT comes later on this same thread.
    Invalidate(TRUE);
    const COLORREF crOld = m_crFill;
    m_crFill = crFill;
    return crOld;
}

COLORREF CSkinProgressCtrl::SetTrackColor(COLORREF crTrack)
{
    Invalidate(TRUE);
    const COLORREF crOld = m_crTrack;
    m_crTrack = crTrack;
    return crOld;
}

COLORREF CSkinProgressCtrl::SetLabelColor(COLORREF crLabel)
{
    Invalidate(TRUE);
    const COLORREF crOld = m_crLabel;
    m_crLabel = crLabel;
    return crOld;
}

void CSkinProgressCtrl::ShowLabel(BOOL bShow)
{
    // Compares truth values, since any non-zero BOOL means shown: going from 1 to 2 is no change.
    if ((bShow != FALSE) != (m_bShowLabel != FALSE))
    {
        Invalidate(TRUE);
    }
    m_bShowLabel = bShow;
}

// Stores the position and returns the previous one, or -1 without a window. Many positions share a
// pixel width: with a range of 0 to 1000 and a client area 200 wide, 500 and 503 both give 100, so
// the second causes no redraw.
LRESULT CSkinProgressCtrl::OnSetPos(int nPos)
{
    if (m_hWnd == nullptr)
    {
        return -1;
    }
    const int nOld = m_nPos;
    m_nPos = nPos;
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    // An empty range has no fraction; testing for it avoids dividing by zero.
    const int nWidth =
        m_nUpper == m_nLower
            ? 0
            : static_cast<int>((static_cast<double>(nPos - m_nLower) / (m_nUpper - m_nLower)) * (rc.right - rc.left));
    if (nWidth != m_nFillWidth)
    {
        // RDW_UPDATENOW paints before the call returns, so the bar advances even while this thread
        // is too busy to fetch messages.
        m_nFillWidth = nWidth;
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    }
    return nOld;
}

LRESULT CSkinProgressCtrl::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case PBM_SETRANGE:
        // This older message packs both limits into one value as unsigned 16-bit halves, so it
        // reaches only 0 to 65535; PBM_SETRANGE32 takes full integers.
        m_nLower = LOWORD(lParam);
        m_nUpper = HIWORD(lParam);
        return 0;
    case PBM_SETRANGE32:
        m_nLower = static_cast<int>(wParam);
        m_nUpper = static_cast<int>(lParam);
        return 0;
    case PBM_GETRANGE:
        if (lParam != 0)
        {
            auto* pRange = reinterpret_cast<PBRANGE*>(lParam);
            pRange->iLow = m_nLower;
            pRange->iHigh = m_nUpper;
        }
        return wParam != 0 ? m_nLower : m_nUpper;
    case PBM_SETPOS:
        return OnSetPos(static_cast<int>(wParam));
    case PBM_DELTAPOS:
        // Sent as a message instead of calling OnSetPos, so that any other subclass of the window
        // sees the change too; the old position comes back as the result.
        return ::SendMessageW(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(m_nPos + static_cast<int>(wParam)), 0);
    case PBM_STEPIT:
        return ::SendMessageW(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(m_nPos + m_nStep), 0);
    case PBM_SETSTEP:
    {
        const int nOld = m_nStep;
        m_nStep = static_cast<int>(wParam);
        return nOld;
    }
    case PBM_GETPOS:
        return m_nPos;
    case PBM_SETBARCOLOR:
        return static_cast<LRESULT>(SetFillColor(static_cast<COLORREF>(lParam)));
    case PBM_SETBKCOLOR:
        return static_cast<LRESULT>(SetTrackColor(static_cast<COLORREF>(lParam)));
    case UWM_SETLABELCOLOR:
        return static_cast<LRESULT>(SetLabelColor(static_cast<COLORREF>(lParam)));
    case UWM_SHOWLABEL:
        ShowLabel(static_cast<BOOL>(wParam));
        return 0;
    case WM_SETTEXT:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        const auto* pszText = reinterpret_cast<const wchar_t*>(lParam);
        const std::wstring strText = pszText != nullptr ? pszText : L"";
        if (strText != m_strLabel)
        {
            m_strLabel = strText;
            Invalidate(TRUE);
        }
        return nResult;
    }
    case WM_GETTEXT:
    {
        // wParam is the buffer size including the terminator, and with 0 there is no room even for
        // that. With 5, the label "Loading" is cut to "Load" and the result is 4.
        if (wParam == 0 || lParam == 0)
        {
            return 0;
        }
        const std::size_t nCopy = std::min<std::size_t>(m_strLabel.size(), wParam - 1);
        std::wmemcpy(reinterpret_cast<wchar_t*>(lParam), m_strLabel.c_str(), nCopy);
        reinterpret_cast<wchar_t*>(lParam)[nCopy] = L'\0';
        return static_cast<LRESULT>(nCopy);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(m_strLabel.size());
    case WM_ERASEBKGND:
        // Reports the background as erased, because OnPaint fills the client area itself; erasing
        // first would flicker.
        return TRUE;
    case WM_SIZE:
    {
        const LRESULT nResult = ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
        // No position within the range gives this width, so the next PBM_SETPOS redraws even if
        // its pixel width equals the old one.
        m_nFillWidth = -1;
        return nResult;
    }
    case WM_PAINT:
        OnPaint();
        return 0;
    default:
        break;
    }
    return ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
}

void CSkinProgressCtrl::OnPaint()
{
    PAINTSTRUCT paint{};
    const HDC hPaintDC = ::BeginPaint(m_hWnd, &paint);
    // An empty or reversed range draws nothing. BeginPaint and EndPaint still have to run, or the
    // area would stay invalid and WM_PAINT would keep coming.
    if (m_nLower >= m_nUpper)
    {
        ::EndPaint(m_hWnd, &paint);
        return;
    }
    const COLORREF crFill = m_crFill == CLR_DEFAULT ? ::GetSysColor(COLOR_HIGHLIGHT) : m_crFill;
    const COLORREF crTrack = m_crTrack == CLR_DEFAULT ? ::GetSysColor(COLOR_WINDOW) : m_crTrack;
    RECT rcClient{};
    ::GetClientRect(m_hWnd, &rcClient);
    const double dFraction = static_cast<double>(m_nPos - m_nLower) / (m_nUpper - m_nLower);
    {
        // The inner block makes the buffer's destructor copy the picture to hPaintDC before
        // EndPaint releases it.
        CBufferDC buffer(hPaintDC);
        const HDC hDC = buffer.GetSafeHdc();
        const auto hFont = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(m_hWnd), WM_GETFONT, 0, 0));
        const HGDIOBJ hOldFont = hFont != nullptr ? ::SelectObject(hDC, hFont) : nullptr;
        const bool bVertical = (::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & PBS_VERTICAL) != 0;
        RECT rcFill = rcClient;
        RECT rcTrack = rcClient;
        if (bVertical)
        {
            // A vertical bar fills from the bottom up: in a height of 80 a fraction of 0.25 gives
            // y = 60, so the fill covers 60 to 80 and the track 0 to 60.
            const int y = rcClient.bottom - static_cast<int>((rcClient.bottom - rcClient.top) * dFraction);
            rcFill.top = y;
            rcTrack.bottom = y;
        }
        else
        {
            const int x = rcClient.left + static_cast<int>((rcClient.right - rcClient.left) * dFraction);
            rcFill.right = x;
            rcTrack.left = x;
        }
        const HBRUSH hFill = ::CreateSolidBrush(crFill);
        const HBRUSH hTrack = ::CreateSolidBrush(crTrack);
        ::FillRect(hDC, &rcFill, hFill);
        ::FillRect(hDC, &rcTrack, hTrack);
        ::DeleteObject(hFill);
        ::DeleteObject(hTrack);
        if (m_bShowLabel && !bVertical)
        {
            std::wstring strText = m_strLabel;
            if (strText.empty())
            {
                // Sixteen characters hold any 32-bit integer with sign, percent sign and
                // terminator. The cast cuts off decimals, so 0.667 shows as 66%.
                wchar_t szPercent[16];
                std::swprintf(szPercent, 16, L"%d%%", static_cast<int>(dFraction * 100.0));
                strText = szPercent;
            }
            ::SetBkMode(hDC, TRANSPARENT);
            // The label is drawn twice, each time clipped to one part, so a letter crossing the
            // boundary changes colour exactly there. By default each part's text takes the other
            // part's colour and stays readable on both.
            for (const auto& [rcPart, crText] : {std::pair{rcFill, m_crLabel == CLR_DEFAULT ? crTrack : m_crLabel},
                                                 std::pair{rcTrack, m_crLabel == CLR_DEFAULT ? crFill : m_crLabel}})
            {
                // Restoring the DC removes the clip; otherwise the second one would intersect the
                // first and leave nothing to draw in.
                const int nSaved = ::SaveDC(hDC);
                ::IntersectClipRect(hDC, rcPart.left, rcPart.top, rcPart.right, rcPart.bottom);
                ::SetTextColor(hDC, crText);
                // Both passes centre the text in the whole client area, not in their own part, so
                // the two halves of a letter meet.
                RECT rcText = rcClient;
                ::DrawTextW(hDC, strText.c_str(), static_cast<int>(strText.size()), &rcText,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                ::RestoreDC(hDC, nSaved);
            }
        }
        if (hOldFont != nullptr)
        {
            ::SelectObject(hDC, hOldFont);
        }
    }
    ::EndPaint(m_hWnd, &paint);
}
