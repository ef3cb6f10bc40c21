#include "controls/qt/skin_bitmap.h"

#include "controls/qt/skin_resources.h"

#include <QWidget>

CSkinBitmap::~CSkinBitmap() = default;

bool CSkinBitmap::LoadSkin(unsigned nIDBitmap)
{
    return LoadSkin(LoadBitmapResource(nIDBitmap));
}

bool CSkinBitmap::LoadSkin(const QImage& image)
{
    if (image.isNull())
    {
        return false;
    }
    m_bitmap = image.convertToFormat(QImage::Format_RGB32);
    if (m_bitmap.isNull())
    {
        return false;
    }
    m_nWidth = m_bitmap.width();
    m_nHeight = m_bitmap.height();
    return true;
}

void CSkinBitmap::BeginBuffer(QWidget* pWnd)
{
    ReleaseBuffer();
    if (pWnd == nullptr || pWnd->width() <= 0 || pWnd->height() <= 0)
    {
        return;
    }
    m_buffer = QImage(pWnd->size(), QImage::Format_RGB32);
    if (!m_buffer.isNull())
    {
        m_buffer.fill(Qt::black);
    }
}

bool CSkinBitmap::DrawSkin(int x, int y, int cx, int cy, int xSrc, int ySrc)
{
    if (m_buffer.isNull() || m_bitmap.isNull())
    {
        return true;
    }
    if (cx == 0)
    {
        cx = m_nWidth;
    }
    if (cy == 0)
    {
        cy = m_nHeight;
    }
    if (xSrc == -1)
    {
        xSrc = 0;
    }
    if (ySrc == -1)
    {
        ySrc = 0;
    }
    QPainter dc(&m_buffer);
    dc.setCompositionMode(QPainter::CompositionMode_Source);
    dc.drawImage(QPoint(x, y), m_bitmap, QRect(xSrc, ySrc, cx, cy));
    return true;
}

void CSkinBitmap::EndBuffer(QWidget* pWnd, QRect* pRect, QPainter* pTarget, QPainter::CompositionMode dwRop)
{
    QRect rcLocal;
    QRect* prc = pRect != nullptr ? pRect : &rcLocal;
    if (prc->isEmpty() && pWnd != nullptr)
    {
        *prc = pWnd->rect();
    }
    if (!m_buffer.isNull() && !prc->isEmpty())
    {
        const QRect rcSource(QPoint(0, 0), prc->size());
        if (pTarget != nullptr)
        {
            pTarget->save();
            pTarget->setCompositionMode(dwRop);
            pTarget->drawImage(prc->topLeft(), m_buffer, rcSource);
            pTarget->restore();
        }
        else if (pWnd != nullptr)
        {
            QPainter dc(pWnd);
            if (dc.isActive())
            {
                dc.setCompositionMode(dwRop);
                dc.drawImage(prc->topLeft(), m_buffer, rcSource);
            }
        }
    }
    ReleaseBuffer();
}

void CSkinBitmap::ReleaseBuffer()
{
    m_buffer = QImage();
}
