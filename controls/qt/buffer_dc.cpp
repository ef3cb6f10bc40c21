#include "controls/qt/buffer_dc.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRegion>

namespace
{
bool IsRecordingDevice(const QPaintDevice* pDevice)
{
    const int nType = pDevice->devType();
    return nType == QInternal::Printer || nType == QInternal::Picture;
}
} // namespace

CBufferDC::CBufferDC(QPainter* pDC)
{
    Init(pDC, ClipBox(pDC));
}

CBufferDC::CBufferDC(QPainter* pDC, const QRect& rcClipBox)
{
    Init(pDC, rcClipBox);
}

void CBufferDC::Init(QPainter* pDC, const QRect& rcClipBox)
{
    m_pTargetDC = pDC;
    m_bOffScreen = pDC != nullptr && pDC->isActive() && !IsRecordingDevice(pDC->device());
    if (!m_bOffScreen)
    {
        return;
    }
    m_rect = rcClipBox.normalized();
    if (m_rect.isEmpty())
    {
        // Nothing to repaint: draw into a one-pixel scratch image and copy nothing back.
        m_bitmap = QImage(1, 1, QImage::Format_RGB32);
    }
    else
    {
        const qreal dRatio = pDC->device()->devicePixelRatioF();
        m_bitmap = QImage(m_rect.size() * dRatio, QImage::Format_RGB32);
        m_bitmap.setDevicePixelRatio(dRatio);
    }
    if (m_bitmap.isNull())
    {
        m_bOffScreen = false;
        return;
    }
    m_bitmap.fill(Qt::black);
    m_memDC.begin(&m_bitmap);
    m_memDC.setFont(pDC->font());
    m_memDC.translate(-m_rect.topLeft());
}

CBufferDC::~CBufferDC()
{
    if (!m_bOffScreen)
    {
        return;
    }
    m_memDC.end();
    if (!m_rect.isEmpty())
    {
        m_pTargetDC->save();
        m_pTargetDC->setCompositionMode(QPainter::CompositionMode_Source);
        m_pTargetDC->drawImage(m_rect.topLeft(), m_bitmap);
        m_pTargetDC->restore();
    }
}

QRect CBufferDC::ClipBox(QPainter* pDC)
{
    if (pDC == nullptr || !pDC->isActive())
    {
        return QRect();
    }
    const QPaintDevice* pDevice = pDC->device();
    QRect rcDevice(0, 0, pDevice->width(), pDevice->height());
    if (const QPaintEngine* pEngine = pDC->paintEngine())
    {
        // The system clip is the area the paint event repaints, in device pixels.
        const QRegion rgnSystem = pEngine->systemClip();
        if (!rgnSystem.isEmpty())
        {
            const qreal dRatio = pDevice->devicePixelRatioF();
            const QRect rc = rgnSystem.boundingRect();
            rcDevice =
                QRectF(rc.x() / dRatio, rc.y() / dRatio, rc.width() / dRatio, rc.height() / dRatio).toAlignedRect();
        }
    }
    bool bInvertible = false;
    const QTransform toLogical = pDC->transform().inverted(&bInvertible);
    QRect rcBox = bInvertible ? toLogical.mapRect(rcDevice) : rcDevice;
    if (pDC->hasClipping())
    {
        rcBox &= pDC->clipBoundingRect().toAlignedRect();
    }
    return rcBox;
}
