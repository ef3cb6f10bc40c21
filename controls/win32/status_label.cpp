#include "controls/win32/status_label.h"

#include "app/win32/win32_text.h"
#include "controls/win32/skin_bitmap.h"

#include <algorithm>
#include <cwchar>

namespace
{

constexpr UINT_PTR kSubclassId = 0x534C; // "SL"

} // namespace

CStatusLabel::~CStatusLabel()
{
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
    {
        ::RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    }
}

void CStatusLabel::Attach(HWND hWnd)
{
    m_hWnd = hWnd;
    ::SetWindowSubclass(hWnd, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void CStatusLabel::SetBackground(CSkinBitmap* pSkin, int xSkin, int ySkin)
{
    m_pSkin = pSkin;
    m_ptSkinOffset = {xSkin, ySkin};
}

void CStatusLabel::SetText(const std::string& strText)
{
    m_strText = WideFromUtf8(strText);
    if (m_hWnd != nullptr)
    {
        ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        // Screen readers follow the line.
        ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, m_hWnd, OBJID_CLIENT, CHILDID_SELF);
    }
}

LRESULT CALLBACK CStatusLabel::SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR pThis)
{
    auto* pLabel = reinterpret_cast<CStatusLabel*>(pThis);
    if (uMsg == WM_NCDESTROY)
    {
        ::RemoveWindowSubclass(hWnd, SubclassProc, kSubclassId);
        pLabel->m_hWnd = nullptr;
        return ::DefSubclassProc(hWnd, uMsg, wParam, lParam);
    }
    return pLabel->OnMessage(uMsg, wParam, lParam);
}

LRESULT CStatusLabel::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_ERASEBKGND:
        OnEraseBkgnd();
        return TRUE;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_GETTEXT:
    {
        if (wParam == 0 || lParam == 0)
        {
            return 0;
        }
        const std::size_t nCopy = std::min<std::size_t>(m_strText.size(), wParam - 1);
        std::wmemcpy(reinterpret_cast<wchar_t*>(lParam), m_strText.c_str(), nCopy);
        reinterpret_cast<wchar_t*>(lParam)[nCopy] = L'\0';
        return static_cast<LRESULT>(nCopy);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(m_strText.size());
    default:
        break;
    }
    return ::DefSubclassProc(m_hWnd, uMsg, wParam, lParam);
}

void CStatusLabel::OnEraseBkgnd()
{
    if (m_pSkin == nullptr)
    {
        return;
    }
    RECT rcClient{};
    ::GetClientRect(m_hWnd, &rcClient);
    const int nScale = m_pSkin->GetScale();
    m_pSkin->BeginBuffer(m_hWnd);
    // In skin pixels: the buffer is the label's client area, the skin drawn scaled into it.
    m_pSkin->DrawSkin(0, 0, ::MulDiv(rcClient.right, 100, nScale), ::MulDiv(rcClient.bottom, 100, nScale),
                      m_ptSkinOffset.x, m_ptSkinOffset.y);
    RECT rcEmpty{};
    m_pSkin->EndBuffer(m_hWnd, &rcEmpty, nullptr, SRCCOPY);
}

void CStatusLabel::OnPaint()
{
    PAINTSTRUCT paint{};
    const HDC hDC = ::BeginPaint(m_hWnd, &paint);
    RECT rcClient{};
    ::GetClientRect(m_hWnd, &rcClient);
    const auto hFont = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(m_hWnd), WM_GETFONT, 0, 0));
    const HGDIOBJ hOldFont = hFont != nullptr ? ::SelectObject(hDC, hFont) : nullptr;
    ::SetTextColor(hDC, RGB(255, 255, 255));
    ::SetBkMode(hDC, TRANSPARENT);
    // DT_VCENTER without DT_SINGLELINE does nothing: the text starts top left, breaks only at line breaks, and
    // is cut at the edges.
    ::DrawTextW(hDC, m_strText.c_str(), static_cast<int>(m_strText.size()), &rcClient, DT_VCENTER | DT_NOPREFIX);
    if (hOldFont != nullptr)
    {
        ::SelectObject(hDC, hOldFont);
    }
    ::EndPaint(m_hWnd, &paint);
}
