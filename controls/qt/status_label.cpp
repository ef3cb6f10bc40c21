#include "controls/qt/status_label.h"

#include "controls/qt/skin_bitmap.h"

#include <QPainter>
#include <QThread>

CStatusLabel::CStatusLabel(QWidget* pParent) : QWidget(pParent) {}

CStatusLabel::~CStatusLabel() = default;

void CStatusLabel::SetBackground(CSkinBitmap* pSkin, int xSkin, int ySkin)
{
    m_pSkin = pSkin;
    m_ptSkinOffset = QPoint(xSkin, ySkin);
    // With a skin every pixel is painted; without one the parent's background shows behind the text, so
    // earlier texts cannot pile up.
    setAttribute(Qt::WA_OpaquePaintEvent, m_pSkin != nullptr);
}

void CStatusLabel::SetText(const std::string& strText)
{
    SetText(QString::fromUtf8(strText.data(), static_cast<qsizetype>(strText.size())));
}

void CStatusLabel::SetText(const char* pszText)
{
    SetText(QString::fromUtf8(pszText != nullptr ? pszText : ""));
}

void CStatusLabel::SetText(const QString& strText)
{
    if (QThread::currentThread() == thread())
    {
        SetTextHere(strText);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, strText] { SetTextHere(strText); }, Qt::BlockingQueuedConnection);
}

void CStatusLabel::SetTextHere(const QString& strText)
{
    m_strText = strText;
    repaint();
}

void CStatusLabel::UpdateText(const QString& strText)
{
    if (strText == m_strText)
    {
        return;
    }
    m_strText = strText;
    update();
}

void CStatusLabel::paintEvent(QPaintEvent*)
{
    ++m_nPaints;
    OnEraseBkgnd();
    OnPaint();
}

void CStatusLabel::OnEraseBkgnd()
{
    if (m_pSkin == nullptr)
    {
        return;
    }
    m_pSkin->BeginBuffer(this);
    m_pSkin->DrawSkin(0, 0, width(), height(), m_ptSkinOffset.x(), m_ptSkinOffset.y());
    QRect rcEmpty;
    m_pSkin->EndBuffer(this, &rcEmpty, nullptr, QPainter::CompositionMode_Source);
}

void CStatusLabel::OnPaint()
{
    QPainter dc(this);
    dc.setFont(parentWidget() != nullptr ? parentWidget()->font() : font());
    dc.setPen(QColor(255, 255, 255));
    dc.setBackgroundMode(Qt::TransparentMode);
    // From the top-left corner, no word wrap, new lines only at line breaks, clipped at the edges. File names
    // are shown as they are: '&' is not taken as a mnemonic prefix.
    dc.setClipRect(rect());
    dc.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, m_strText);
}
