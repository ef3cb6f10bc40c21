#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

class QWidget;

// The window skin: one bitmap of the program's resources, copied onto a window through an off-screen buffer
// so that each repaint reaches the screen in one copy.
//
// User-interface thread only, inside paint handlers: BeginBuffer, one or more DrawSkin, EndBuffer.
class CSkinBitmap
{
public:
    CSkinBitmap() = default;
    virtual ~CSkinBitmap();
    CSkinBitmap(const CSkinBitmap&) = delete;
    CSkinBitmap& operator=(const CSkinBitmap&) = delete;

    // Loads bitmap resource nIDBitmap (see LoadBitmapResource) and records its size. False when there is no
    // such resource.
    bool LoadSkin(unsigned nIDBitmap);
    // The same with an image the caller already has (a skin not taken from the resources).
    bool LoadSkin(const QImage& image);

    // Releases a buffer still held, then makes a buffer the size of pWnd's client area. Its contents are
    // undefined until something is drawn into it (here: black).
    void BeginBuffer(QWidget* pWnd);

    // Copies the cx x cy rectangle of the skin at (xSrc, ySrc) into the buffer at (x, y). cx, cy 0 mean the
    // skin's width and height; xSrc, ySrc -1 mean 0. Without a buffer nothing happens. Always true.
    bool DrawSkin(int x, int y, int cx = 0, int cy = 0, int xSrc = -1, int ySrc = -1);

    // Copies the buffer, from its origin, to *pRect's top-left corner in the target with composition dwRop
    // (CompositionMode_Source is a plain copy). An empty *pRect is first replaced by pWnd's client rectangle.
    // The target is pTarget, or when null a painter on pWnd itself, which Qt allows only inside pWnd's paint
    // event. The buffer is released in every case.
    void EndBuffer(QWidget* pWnd, QRect* pRect, QPainter* pTarget,
                   QPainter::CompositionMode dwRop = QPainter::CompositionMode_Source);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    const QImage& GetImage() const { return m_bitmap; }
    bool HasBuffer() const { return !m_buffer.isNull(); }
    QSize GetBufferSize() const { return m_buffer.size(); }

private:
    void ReleaseBuffer();

    QImage m_bitmap;
    int m_nWidth = 0;
    int m_nHeight = 0;
    QImage m_buffer; // the off-screen buffer; null when none is held
};
