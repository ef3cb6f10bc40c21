/*
 * Loads one bitmap resource as a skin and composes it off-screen for a window. BeginBuffer,
 * DrawSkin and EndBuffer share one memory DC and bitmap: the first makes them, the second copies
 * skin pixels in through ScaledCopy, the last copies the result out and frees them. The skin
 * bitmap itself outlives these cycles, until another LoadSkin succeeds or the object is destroyed.
 */
#include "controls/win32/skin_bitmap.h"

void ScaledCopy(HDC hdcDest, int x, int y, int cx, int cy, HDC hdcSrc, int xSrc, int ySrc, int nPercent, DWORD dwRop)
{
    if (nPercent == 100)
    {
        ::BitBlt(hdcDest, x, y, cx, cy, hdcSrc, xSrc, ySrc, dwRop);
        return;
    }
    // HALFTONE averages source pixels, which suits 125 or 150 %; at 200 % COLORONCOLOR just
    // repeats each pixel, so edges stay sharp. HALFTONE needs the brush origin set after the mode,
    // and both settings are put back for the caller.
    const int nOldMode = ::SetStretchBltMode(hdcDest, nPercent % 100 == 0 ? COLORONCOLOR : HALFTONE);
    POINT ptOldOrigin{};
    ::SetBrushOrgEx(hdcDest, 0, 0, &ptOldOrigin);
    ::StretchBlt(hdcDest, ScalePixels(x, nPercent), ScalePixels(y, nPercent), ScalePixels(cx, nPercent),
                 ScalePixels(cy, nPercent), hdcSrc, xSrc, ySrc, cx, cy, dwRop);
    ::SetBrushOrgEx(hdcDest, ptOldOrigin.x, ptOldOrigin.y, nullptr);
    ::SetStretchBltMode(hdcDest, nOldMode);
}

CSkinBitmap::~CSkinBitmap()
{
    ReleaseBuffer();
    if (m_bitmap != nullptr)
    {
        ::DeleteObject(m_bitmap);
    }
}

BOOL CSkinBitmap::LoadSkin(UINT nIDBitmap)
{
    const auto hBitmap = static_cast<HBITMAP>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nIDBitmap), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    if (hBitmap == nullptr)
    {
        return FALSE;
    }
    BITMAP description{};
    if (::GetObjectW(hBitmap, sizeof description, &description) == 0)
    {
        ::DeleteObject(hBitmap);
        return FALSE;
    }
    // The old skin goes only once the new one is loaded and measured, so a failed call leaves the
    // previous bitmap and size in use.
    if (m_bitmap != nullptr)
    {
        ::DeleteObject(m_bitmap);
    }
    m_bitmap = hBitmap;
    m_nWidth = description.bmWidth;
    m_nHeight = description.bmHeight;
    return TRUE;
}

void CSkinBitmap::BeginBuffer(HWND hWnd)
{
    ReleaseBuffer();
    RECT rcClient{};
    ::GetClientRect(hWnd, &rcClient);
    const HDC hWindowDC = ::GetDC(hWnd);
    m_hBufferDC = ::CreateCompatibleDC(hWindowDC);
    // Made from the window DC, since a new memory DC holds a monochrome bitmap and would give a
    // monochrome buffer.
    m_hBufferBitmap = ::CreateCompatibleBitmap(hWindowDC, rcClient.right, rcClient.bottom);
    ::ReleaseDC(hWnd, hWindowDC);
    if (m_hBufferDC != nullptr && m_hBufferBitmap != nullptr)
    {
        m_hOldBufferBitmap = ::SelectObject(m_hBufferDC, m_hBufferBitmap);
    }
}

BOOL CSkinBitmap::DrawSkin(int x, int y, int cx, int cy, int xSrc, int ySrc)
{
    if (m_hBufferDC == nullptr || m_bitmap == nullptr)
    {
        return TRUE;
    }
    cx = cx == 0 ? m_nWidth : cx;
    cy = cy == 0 ? m_nHeight : cy;
    xSrc = xSrc == -1 ? 0 : xSrc;
    ySrc = ySrc == -1 ? 0 : ySrc;
    const HDC hSkinDC = ::CreateCompatibleDC(m_hBufferDC);
    const HGDIOBJ hOld = ::SelectObject(hSkinDC, m_bitmap);
    ScaledCopy(m_hBufferDC, x, y, cx, cy, hSkinDC, xSrc, ySrc, m_nScale, SRCCOPY);
    ::SelectObject(hSkinDC, hOld);
    ::DeleteDC(hSkinDC);
    return TRUE;
}

void CSkinBitmap::EndBuffer(HWND hWnd, LPRECT pRect, HDC hdcTarget, DWORD dwRop)
{
    if (pRect != nullptr && ::IsRectEmpty(pRect))
    {
        ::GetClientRect(hWnd, pRect);
    }
    // A null pRect copies nothing and just drops the buffer.
    if (pRect != nullptr && m_hBufferDC != nullptr)
    {
        const HDC hDC = hdcTarget != nullptr ? hdcTarget : ::GetDC(hWnd);
        ::BitBlt(hDC, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, m_hBufferDC, 0,
                 0, dwRop);
        if (hdcTarget == nullptr)
        {
            ::ReleaseDC(hWnd, hDC);
        }
    }
    ReleaseBuffer();
}

void CSkinBitmap::ReleaseBuffer()
{
    if (m_hBufferDC != nullptr)
    {
        // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
        if (m_hOldBufferBitmap != nullptr)
        {
            ::SelectObject(m_hBufferDC, m_hOldBufferBitmap);
        }
        ::DeleteDC(m_hBufferDC);
    }
    if (m_hBufferBitmap != nullptr)
    {
        ::DeleteObject(m_hBufferBitmap);
    }
    m_hBufferDC = nullptr;
    m_hBufferBitmap = nullptr;
    m_hOldBufferBitmap = nullptr;
}
