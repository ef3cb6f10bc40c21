#include "controls/win32/buffer_dc.h"

CBufferDC::CBufferDC(HDC hTargetDC)
    : m_hTargetDC(hTargetDC), m_bOffScreen(::GetDeviceCaps(hTargetDC, TECHNOLOGY) != DT_RASPRINTER)
{
    if (!m_bOffScreen)
    {
        return;
    }
    ::GetClipBox(hTargetDC, &m_rect);
    m_hDC = ::CreateCompatibleDC(hTargetDC);
    m_bitmap = ::CreateCompatibleBitmap(hTargetDC, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top);
    if (m_hDC == nullptr || m_bitmap == nullptr)
    {
        // Nothing to buffer into: drawing goes straight to the target.
        if (m_hDC != nullptr)
        {
            ::DeleteDC(m_hDC);
        }
        if (m_bitmap != nullptr)
        {
            ::DeleteObject(m_bitmap);
        }
        m_hDC = nullptr;
        m_bitmap = nullptr;
        m_bOffScreen = false;
        return;
    }
    m_hOldBitmap = ::SelectObject(m_hDC, m_bitmap);
    ::SetWindowOrgEx(m_hDC, m_rect.left, m_rect.top, nullptr);
}

CBufferDC::~CBufferDC()
{
    if (!m_bOffScreen)
    {
        return;
    }
    ::BitBlt(m_hTargetDC, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, m_hDC,
             m_rect.left, m_rect.top, SRCCOPY);
    ::SelectObject(m_hDC, m_hOldBitmap);
    ::DeleteDC(m_hDC);
    ::DeleteObject(m_bitmap);
}
