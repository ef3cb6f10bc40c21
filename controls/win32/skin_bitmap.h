#pragma once

#include <windows.h>

// The window skin: one bitmap of the program's resources, copied onto a window through an off-screen buffer so
// that each repaint reaches the screen in one copy. Coordinates are the skin's own pixels; on a display scaled
// above 100 % (SetScale) the buffer and the copies are that much larger, the skin drawn smoothly at that size.
//
// User-interface thread only, inside erase and paint handlers: BeginBuffer, one or more DrawSkin, EndBuffer.
class CSkinBitmap
{
public:
    CSkinBitmap() = default;
    virtual ~CSkinBitmap();
    CSkinBitmap(const CSkinBitmap&) = delete;
    CSkinBitmap& operator=(const CSkinBitmap&) = delete;

    // Loads bitmap resource nIDBitmap and records its size; FALSE when it cannot be loaded or described.
    BOOL LoadSkin(UINT nIDBitmap);
    // The size of the display's pixels in percent of the skin's (100 at 96 DPI).
    void SetScale(int nPercent) { m_nScale = nPercent > 0 ? nPercent : 100; }
    int GetScale() const { return m_nScale; }

    // A buffer the size of hWnd's client area; a buffer still held is released first.
    void BeginBuffer(HWND hWnd);
    // Copies cx x cy skin pixels from (xSrc, ySrc) into the buffer at (x, y) (skin pixels, scaled). cx, cy 0: the
    // skin's width and height; xSrc, ySrc -1: 0. Always TRUE.
    BOOL DrawSkin(int x, int y, int cx = 0, int cy = 0, int xSrc = -1, int ySrc = -1);
    // Copies the buffer (from its origin) to pRect's place in hdcTarget, or in hWnd's window DC when hdcTarget
    // is null, with dwRop; an empty *pRect is first made hWnd's client rectangle. Releases the buffer.
    void EndBuffer(HWND hWnd, LPRECT pRect, HDC hdcTarget, DWORD dwRop);

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    HBITMAP Bitmap() const { return m_bitmap; }
    HDC BufferDC() const { return m_hBufferDC; }

private:
    void ReleaseBuffer();

    HBITMAP m_bitmap = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    HDC m_hBufferDC = nullptr;
    HBITMAP m_hBufferBitmap = nullptr;
    HGDIOBJ m_hOldBufferBitmap = nullptr;
    int m_nScale = 100;
};

// n skin pixels at nPercent, rounded.
inline int ScalePixels(int n, int nPercent)
{
    return ::MulDiv(n, nPercent, 100);
}

// Copies a cx x cy rectangle of hdcSrc to (x, y) of hdcDest at nPercent: a plain copy at 100 %, else stretched,
// whole multiples pixel for pixel and others smoothly.
void ScaledCopy(HDC hdcDest, int x, int y, int cx, int cy, HDC hdcSrc, int xSrc, int ySrc, int nPercent, DWORD dwRop);
