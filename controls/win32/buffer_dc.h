#pragma once

#include <windows.h>

// The off-screen surface of one paint handler: the handler draws into a memory bitmap the size of the target's
// clip box (in the target's own logical coordinates), and destruction copies it to the target in one operation.
// On a printer there is nothing to gain: drawing goes straight to the target and nothing is copied.
//
// Construct it on the paint DC, draw into GetSafeHdc(), let it go before EndPaint. User-interface thread only.
class CBufferDC
{
public:
    explicit CBufferDC(HDC hTargetDC);
    virtual ~CBufferDC();
    CBufferDC(const CBufferDC&) = delete;
    CBufferDC& operator=(const CBufferDC&) = delete;

    HDC GetSafeHdc() const { return m_bOffScreen ? m_hDC : m_hTargetDC; }
    const RECT& Rect() const { return m_rect; }
    bool IsOffScreen() const { return m_bOffScreen; }

private:
    HDC m_hTargetDC;
    HDC m_hDC = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_hOldBitmap = nullptr;
    RECT m_rect{};
    bool m_bOffScreen;
};
