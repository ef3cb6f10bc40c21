#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

// The off-screen surface of one paint handler: the handler draws into a memory image the size of the area
// being repainted (in the target's own logical coordinates), and destruction copies it to the target in one
// operation. On a printer or a recorded picture there is nothing to gain, so drawing goes straight to the
// target and nothing is copied.
//
// Construct it on the paint event's painter, draw through it, and let it go out of scope before that painter
// ends. User-interface thread only.
class CBufferDC
{
public:
    // Buffers the painter's clip box: its clip region when it has one, else the area the paint event
    // repaints, else the whole device.
    explicit CBufferDC(QPainter* pDC);
    // Buffers rcClipBox (logical coordinates of the target), e.g. the paint event's rect().
    CBufferDC(QPainter* pDC, const QRect& rcClipBox);
    virtual ~CBufferDC();
    CBufferDC(const CBufferDC&) = delete;
    CBufferDC& operator=(const CBufferDC&) = delete;

    // The painter to draw with: the memory painter, or the target itself when not off screen.
    QPainter* GetPainter() { return m_bOffScreen ? &m_memDC : m_pTargetDC; }
    QPainter* operator->() { return GetPainter(); }
    QPainter& operator*() { return *GetPainter(); }

    bool IsOffScreen() const { return m_bOffScreen; }
    const QRect& GetRect() const { return m_rect; }

    // The clip box of a painter, in its logical coordinates.
    static QRect ClipBox(QPainter* pDC);

private:
    void Init(QPainter* pDC, const QRect& rcClipBox);

    QImage m_bitmap;
    QPainter m_memDC;
    QPainter* m_pTargetDC = nullptr;
    QRect m_rect;
    bool m_bOffScreen = false;
};
