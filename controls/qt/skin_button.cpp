#include "controls/qt/skin_button.h"

#include "controls/qt/skin_resources.h"
#include "controls/qt/system_cursor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace
{
// The tooltip's timing: shown 100 ms after the pointer comes to rest on the button, hidden after ten times
// that, as the window system derives it from one automatic delay.
constexpr int kToolTipInitialDelay = 100;
constexpr int kToolTipAutoPop = 10 * kToolTipInitialDelay;

bool IsColor(QRgb pixel, QColor cr)
{
    return (pixel & 0x00FFFFFFu) == (cr.rgb() & 0x00FFFFFFu);
}
} // namespace

CSkinButton::CSkinButton(QWidget* pParent) : QPushButton(pParent)
{
    setFlat(true);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    LoadSystemColors(false);
    m_toolTipTimer.setSingleShot(true);
    m_toolTipTimer.setInterval(kToolTipInitialDelay);
    connect(&m_toolTipTimer, &QTimer::timeout, this, &CSkinButton::OnToolTipTimer);
    // Connected before any owner's handler, so the button has the focus when the owner's click runs.
    connect(this, &QAbstractButton::clicked, this, &CSkinButton::OnClicked);
}

CSkinButton::~CSkinButton()
{
    ReleaseImages();
    if (m_bOwnCursor)
    {
        unsetCursor();
    }
}

int CSkinButton::SetImages(unsigned nIDHot, QColor crHotTransparent, unsigned nIDNormal, QColor crNormalTransparent)
{
    const QImage hot = nIDHot != 0 ? LoadBitmapResource(nIDHot) : QImage();
    const QImage normal = nIDNormal != 0 ? LoadBitmapResource(nIDNormal) : QImage();
    return SetImages(hot, crHotTransparent, normal, crNormalTransparent);
}

int CSkinButton::SetImages(const QImage& hot, QColor crHotTransparent, const QImage& normal, QColor crNormalTransparent)
{
    ReleaseImages();
    if (hot.isNull())
    {
        update();
        return 0;
    }

    CImage& imgHot = m_images[imageHot];
    imgHot.image = hot.convertToFormat(QImage::Format_RGB32);
    if (imgHot.image.isNull() || imgHot.image.width() <= 0 || imgHot.image.height() <= 0)
    {
        ReleaseImages();
        return 1;
    }
    imgHot.nWidth = imgHot.image.width();
    imgHot.nHeight = imgHot.image.height();

    // The grey copy is taken before the mask clears the hot image's transparent pixels.
    QImage grey = MakeGreyCopy(imgHot.image, crHotTransparent);
    imgHot.mask = MakeMask(&imgHot.image, crHotTransparent);
    if (imgHot.mask.isNull())
    {
        ReleaseImages();
        return 2;
    }

    if (!normal.isNull())
    {
        CImage& imgNormal = m_images[imageNormal];
        imgNormal.image = normal.convertToFormat(QImage::Format_RGB32);
        if (imgNormal.image.isNull() || imgNormal.image.width() <= 0 || imgNormal.image.height() <= 0)
        {
            ReleaseImages();
            return 1;
        }
        imgNormal.nWidth = imgNormal.image.width();
        imgNormal.nHeight = imgNormal.image.height();
        imgNormal.mask = MakeMask(&imgNormal.image, crNormalTransparent);
        if (imgNormal.mask.isNull())
        {
            ReleaseImages();
            return 2;
        }

        // The grey copy is see-through exactly where the hot image is: its transparent pixels are cleared
        // like the others', so they cannot tint what lies beneath.
        CImage& imgDisabled = m_images[imageDisabled];
        if (!grey.isNull())
        {
            imgDisabled.image = grey.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            imgDisabled.mask = imgHot.mask;
            for (int y = 0; y < imgDisabled.image.height(); ++y)
            {
                auto* pLine = reinterpret_cast<QRgb*>(imgDisabled.image.scanLine(y));
                for (int x = 0; x < imgDisabled.image.width(); ++x)
                {
                    if (imgDisabled.mask.pixelIndex(x, y) == 1)
                    {
                        pLine[x] = 0;
                    }
                }
            }
            imgDisabled.nWidth = imgHot.nWidth;
            imgDisabled.nHeight = imgHot.nHeight;
        }
    }

    update();
    return 0;
}

int CSkinButton::SetImageAlign(uint8_t nAlign, bool bRepaint)
{
    if (nAlign > 3)
    {
        return 4;
    }
    m_nAlign = nAlign;
    if (bRepaint)
    {
        update();
    }
    return 0;
}

int CSkinButton::SetPressShift(uint8_t nMode, bool bRepaint)
{
    switch (nMode)
    {
    case 0:
        m_ptPressShift = QPoint(0, 0);
        break;
    case 1:
        m_ptPressShift = QPoint(1, 1);
        break;
    case 2:
        m_ptPressShift = QPoint(0, 2);
        break;
    default:
        return 6;
    }
    if (bRepaint)
    {
        update();
    }
    return 0;
}

int CSkinButton::SetHoverFrame(bool bFrame, bool bRepaint)
{
    m_bHoverFrame = bFrame;
    if (bRepaint)
    {
        update();
    }
    return 0;
}

void CSkinButton::FitToImage()
{
    const CImage& imgHot = m_images[imageHot];
    if (imgHot.image.isNull())
    {
        return;
    }
    resize(imgHot.nWidth, imgHot.nHeight);
}

void CSkinButton::SetToolTip(const char* pszText, bool bActivate)
{
    if (pszText == nullptr)
    {
        return;
    }
    SetToolTip(QString::fromUtf8(pszText), bActivate);
}

void CSkinButton::SetToolTip(const QString& strText, bool bActivate)
{
    EnsureToolTip();
    if (!m_bHasTool)
    {
        m_rcTool = rect();
        m_bHasTool = true;
    }
    m_strToolTip = strText;
    m_bToolTipActive = bActivate;
    setToolTip(m_bToolTipActive ? m_strToolTip : QString());
    if (!m_bToolTipActive)
    {
        m_toolTipTimer.stop();
        if (QToolTip::isVisible() && QToolTip::text() == strText)
        {
            QToolTip::hideText();
        }
    }
}

int CSkinButton::SetHoverCursor(unsigned nIDCursor, bool bRepaint)
{
    if (m_bOwnCursor)
    {
        unsetCursor();
        m_bOwnCursor = false;
    }
    if (nIDCursor == 0)
    {
        return 0;
    }
    const std::optional<Qt::CursorShape> shape = SystemCursorShape(nIDCursor);
    if (bRepaint)
    {
        update();
    }
    if (!shape)
    {
        return 1;
    }
    setCursor(*shape);
    m_bOwnCursor = true;
    return 0;
}

void CSkinButton::SetExStyle(uint32_t dwExStyle)
{
    m_dwExStyle = dwExStyle;
    update();
}

int CSkinButton::ChooseImage(bool bPressed, bool bDisabled) const
{
    int nSlot = imageHot;
    if (bDisabled)
    {
        nSlot = imageDisabled;
    }
    else if (bPressed || m_bHot)
    {
        nSlot = imageHot;
    }
    else if (!m_images[imageNormal].image.isNull())
    {
        nSlot = imageNormal;
    }
    return m_images[nSlot].image.isNull() ? -1 : nSlot;
}

QRect CSkinButton::PlaceImage(const QRect& rcItem, ImageSlot nSlot, bool bPressed) const
{
    const CImage& img = m_images[nSlot];
    const int cx = img.nWidth;
    const int cy = img.nHeight;
    // Integer halves round toward zero, as C division does.
    int x = rcItem.left();
    int y = rcItem.top();
    switch (m_nAlign)
    {
    case 0:
        y = rcItem.top() + (rcItem.height() - cy) / 2;
        break;
    case 1:
        x = rcItem.left() + (rcItem.width() - cx) / 2;
        y = rcItem.top() + (rcItem.height() - cy) / 2;
        break;
    case 2:
        x = rcItem.left() + (rcItem.width() - cx) / 2;
        break;
    default:
        break;
    }
    QRect rc(x, y, cx, cy);
    if (bPressed)
    {
        rc.translate(m_ptPressShift);
    }
    return rc;
}

QImage CSkinButton::MakeMask(QImage* pImage, QColor crTransparent)
{
    if (pImage == nullptr || pImage->isNull())
    {
        return QImage();
    }
    QImage mask(pImage->size(), QImage::Format_Mono);
    QImage prepared = pImage->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull() || prepared.isNull())
    {
        return QImage();
    }
    mask.setColor(0, qRgb(0, 0, 0));
    mask.setColor(1, qRgb(255, 255, 255));
    for (int y = 0; y < prepared.height(); ++y)
    {
        auto* pLine = reinterpret_cast<QRgb*>(prepared.scanLine(y));
        for (int x = 0; x < prepared.width(); ++x)
        {
            const bool bTransparent = IsColor(pLine[x], crTransparent);
            mask.setPixel(x, y, bTransparent ? 1 : 0);
            if (bTransparent)
            {
                pLine[x] = 0;
            }
        }
    }
    *pImage = prepared;
    return mask;
}

QImage CSkinButton::MakeGreyCopy(const QImage& image, QColor crTransparent)
{
    QImage source = image.convertToFormat(QImage::Format_RGB32);
    QImage grey(image.size(), QImage::Format_RGB32);
    if (source.isNull() || grey.isNull())
    {
        return QImage();
    }
    for (int y = 0; y < source.height(); ++y)
    {
        const auto* pIn = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* pOut = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
        {
            const QRgb pixel = pIn[x];
            if (IsColor(pixel, crTransparent))
            {
                pOut[x] = pixel;
                continue;
            }
            const double dGrey = (qGreen(pixel) * 0.587 + qBlue(pixel) * 0.114) + qRed(pixel) * 0.299;
            const int nGrey = static_cast<int>(dGrey);
            pOut[x] = qRgb(nGrey, nGrey, nGrey);
        }
    }
    return grey;
}

void CSkinButton::DrawItem(QPainter& dc, const QRect& rcItem, bool bSelected, bool bFocus, bool bDisabled)
{
    m_bPressed = bSelected;
    m_bFocused = bFocus;
    m_bDisabled = bDisabled;
    DrawFace(dc, rcItem);
    DrawFrame(dc, rcItem);
    if (!m_images[imageHot].image.isNull())
    {
        DrawImage(dc, rcItem, m_bPressed, m_bDisabled);
    }
}

void CSkinButton::DrawFace(QPainter& dc, const QRect& rcItem)
{
    if (m_dwExStyle != 0)
    {
        return;
    }
    QColor cr = m_colors[colorNormal];
    if (m_bHot || m_bPressed)
    {
        cr = m_colors[colorHot];
    }
    else if (m_bFocused)
    {
        cr = m_colors[colorFocus];
    }
    dc.fillRect(rcItem, cr);
}

void CSkinButton::DrawFrame(QPainter& dc, const QRect& rcItem)
{
    if (!m_bHoverFrame || (!m_bPressed && !m_bHot))
    {
        return;
    }
    const QColor crShadow = palette().color(QPalette::Dark);
    const QColor crHighlight = palette().color(QPalette::Light);
    const QColor crTopLeft = m_bPressed ? crShadow : crHighlight;
    const QColor crBottomRight = m_bPressed ? crHighlight : crShadow;
    const int x = rcItem.left();
    const int y = rcItem.top();
    const int cx = rcItem.width();
    const int cy = rcItem.height();
    dc.fillRect(x, y, cx - 1, 1, crTopLeft);
    dc.fillRect(x, y, 1, cy - 1, crTopLeft);
    dc.fillRect(x + cx - 1, y, 1, cy, crBottomRight);
    dc.fillRect(x, y + cy - 1, cx, 1, crBottomRight);
}

void CSkinButton::DrawImage(QPainter& dc, const QRect& rcItem, bool bPressed, bool bDisabled)
{
    const int nSlot = ChooseImage(bPressed, bDisabled);
    if (nSlot < 0)
    {
        return;
    }
    const QRect rcImage = PlaceImage(rcItem, static_cast<ImageSlot>(nSlot), bPressed);
    // The prepared image is transparent black where the mask is set: drawing it over the target keeps the
    // target there and shows the image everywhere else.
    dc.save();
    dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
    dc.drawImage(rcImage.topLeft(), m_images[nSlot].image);
    dc.restore();
}

void CSkinButton::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    DrawItem(dc, rect(), isDown(), hasFocus(), !isEnabled());
}

void CSkinButton::mouseMoveEvent(QMouseEvent* pEvent)
{
    QPushButton::mouseMoveEvent(pEvent);
    m_ptLastMouse = pEvent->position().toPoint();

    const QPoint ptGlobal = pEvent->globalPosition().toPoint();
    QWidget* pUnder = QApplication::widgetAt(ptGlobal);
    if (pUnder == nullptr)
    {
        // Some platforms cannot tell which top-level window lies under a point; within our own window the
        // answer is the child at that point.
        QWidget* pWindow = window();
        const QPoint ptWindow = pWindow->mapFromGlobal(ptGlobal);
        if (pWindow->rect().contains(ptWindow))
        {
            pUnder = pWindow->childAt(ptWindow);
        }
    }

    // A press that started elsewhere does not light the button.
    if ((pEvent->buttons() & Qt::LeftButton) && !m_bHot)
    {
        return;
    }
    if (pUnder == this)
    {
        if (m_bHot)
        {
            return;
        }
        m_bHot = true;
        update();
        if (m_bToolTipActive && m_bHasTool)
        {
            m_toolTipTimer.start();
        }
        return;
    }
    EndHover();
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // A fast second click presses the button again instead of being lost as a double click.
    QPushButton::mousePressEvent(pEvent);
}

void CSkinButton::leaveEvent(QEvent* pEvent)
{
    QPushButton::leaveEvent(pEvent);
    EndHover();
}

void CSkinButton::focusOutEvent(QFocusEvent* pEvent)
{
    QPushButton::focusOutEvent(pEvent);
    EndHover();
}

void CSkinButton::changeEvent(QEvent* pEvent)
{
    QPushButton::changeEvent(pEvent);
    switch (pEvent->type())
    {
    case QEvent::EnabledChange:
        // Only the button's own enable state: a disabled parent disables its children without telling them.
        if (isEnabled() || testAttribute(Qt::WA_ForceDisabled))
        {
            OnEnable(isEnabled());
        }
        break;
    case QEvent::ActivationChange:
        if (!isActiveWindow())
        {
            EndHover();
        }
        break;
    case QEvent::PaletteChange:
        LoadSystemColors(true);
        break;
    default:
        break;
    }
}

bool CSkinButton::event(QEvent* pEvent)
{
    switch (pEvent->type())
    {
    case QEvent::ToolTip:
        // The button shows its own tooltip on its own timer (OnToolTipTimer).
        EnsureToolTip();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        EnsureToolTip();
        m_toolTipTimer.stop();
        break;
    default:
        break;
    }
    return QPushButton::event(pEvent);
}

void CSkinButton::ReleaseImages()
{
    for (CImage& img : m_images)
    {
        img = CImage();
    }
}

void CSkinButton::EndHover()
{
    m_toolTipTimer.stop();
    if (!m_bHot)
    {
        return;
    }
    m_bHot = false;
    update();
}

void CSkinButton::EnsureToolTip()
{
    if (m_bToolTipCreated)
    {
        return;
    }
    m_bToolTipCreated = true;
    m_bToolTipActive = false;
}

void CSkinButton::LoadSystemColors(bool bRepaint)
{
    const QColor crFace = palette().color(QPalette::Button);
    m_colors = {crFace, crFace, crFace};
    if (bRepaint)
    {
        update();
    }
}

void CSkinButton::OnEnable(bool bEnable)
{
    if (bEnable)
    {
        return;
    }
    // The focus moves on to the next control in the parent's tab order, whether or not this button had it.
    QWidget* pParent = parentWidget();
    if (pParent != nullptr)
    {
        QWidget* pNext = nullptr;
        for (QWidget* pWidget = nextInFocusChain(); pWidget != nullptr && pWidget != this;
             pWidget = pWidget->nextInFocusChain())
        {
            if (pParent->isAncestorOf(pWidget) && pWidget->isEnabled() && pWidget->isVisibleTo(pParent) &&
                (pWidget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            {
                pNext = pWidget;
                break;
            }
        }
        if (pNext != nullptr)
        {
            pNext->setFocus(Qt::TabFocusReason);
        }
        else
        {
            pParent->setFocus(Qt::TabFocusReason);
        }
    }
    EndHover();
}

void CSkinButton::OnClicked()
{
    setFocus(Qt::MouseFocusReason);
}

void CSkinButton::OnToolTipTimer()
{
    if (!m_bHot || !m_bToolTipActive || !m_bHasTool || !m_rcTool.contains(m_ptLastMouse))
    {
        return;
    }
    QToolTip::showText(mapToGlobal(m_ptLastMouse), m_strToolTip, this, m_rcTool, kToolTipAutoPop);
}
