#include "controls/qt/skin_progress_ctrl.h"

#include "controls/qt/buffer_dc.h"

#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

const QColor CSkinProgressCtrl::CLR_DEFAULT = QColor();

namespace
{
bool IsDefaultColor(const QColor& cr)
{
    return !cr.isValid();
}

// Truncation toward zero; values beyond int only arise far outside the range, where the window clips anyway.
int TruncateToInt(double d)
{
    if (std::isnan(d))
    {
        return 0;
    }
    d = std::clamp(d, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    return static_cast<int>(d);
}
} // namespace

CSkinProgressCtrl::CSkinProgressCtrl(QWidget* pParent) : QWidget(pParent)
{
    // The bar paints every pixel itself; there is nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CSkinProgressCtrl::~CSkinProgressCtrl() = default;

QColor CSkinProgressCtrl::SetFillColor(const QColor& crFill)
{
    update();
    const QColor crOld = m_crFill;
    m_crFill = crFill;
    return crOld;
}

QColor CSkinProgressCtrl::SetTrackColor(const QColor& crTrack)
{
    update();
    const QColor crOld = m_crTrack;
    m_crTrack = crTrack;
    return crOld;
}

QColor CSkinProgressCtrl::SetLabelColor(const QColor& crLabel)
{
    update();
    const QColor crOld = m_crLabel;
    m_crLabel = crLabel;
    return crOld;
}

void CSkinProgressCtrl::ShowLabel(bool bShow)
{
    if (bShow != m_bShowLabel)
    {
        update();
    }
    m_bShowLabel = bShow;
}

template <typename F> auto CSkinProgressCtrl::OnOwnThread(F f) const -> decltype(f())
{
    using Result = decltype(f());
    if (QThread::currentThread() == thread())
    {
        return f();
    }
    auto* pSelf = const_cast<CSkinProgressCtrl*>(this);
    if constexpr (std::is_void_v<Result>)
    {
        QMetaObject::invokeMethod(pSelf, f, Qt::BlockingQueuedConnection);
    }
    else
    {
        Result result{};
        QMetaObject::invokeMethod(
            pSelf, [&result, &f] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

void CSkinProgressCtrl::SetRange(uint16_t nLower, uint16_t nUpper)
{
    OnOwnThread([this, nLower, nUpper] { SetRangeHere(nLower, nUpper); });
}

void CSkinProgressCtrl::SetRange32(int nLower, int nUpper)
{
    OnOwnThread([this, nLower, nUpper] { SetRangeHere(nLower, nUpper); });
}

void CSkinProgressCtrl::SetRangeHere(int nLower, int nUpper)
{
    m_nLower = nLower;
    m_nUpper = nUpper;
}

int CSkinProgressCtrl::GetRange(bool bWhichLow, PBRANGE* pRange) const
{
    return OnOwnThread(
        [this, bWhichLow, pRange]
        {
            if (pRange != nullptr)
            {
                pRange->iLow = m_nLower;
                pRange->iHigh = m_nUpper;
            }
            return bWhichLow ? m_nLower : m_nUpper;
        });
}

int CSkinProgressCtrl::GetPos() const
{
    return OnOwnThread([this] { return m_nPos; });
}

int CSkinProgressCtrl::SetPos(int nPos)
{
    return OnOwnThread([this, nPos] { return SetPosHere(nPos); });
}

int CSkinProgressCtrl::UpdatePos(int nPos)
{
    return SetPosHere(nPos, false);
}

int CSkinProgressCtrl::SetPosHere(int nPos, bool bPaintNow)
{
    const int nOld = m_nPos;
    m_nPos = nPos;
    const int nWidth = FillWidth(m_nPos, m_nLower, m_nUpper, width());
    if (nWidth != m_nFillWidth)
    {
        m_nFillWidth = nWidth;
        ++m_nFillRepaints;
        // At once, so a caller that waits for this call sees the bar in its new state.
        if (bPaintNow)
        {
            repaint();
        }
        else
        {
            update();
        }
    }
    return nOld;
}

int CSkinProgressCtrl::OffsetPos(int nIncrement)
{
    // Wraps as the system's 32-bit arithmetic does instead of overflowing.
    return OnOwnThread(
        [this, nIncrement]
        { return SetPosHere(static_cast<int>(static_cast<unsigned>(m_nPos) + static_cast<unsigned>(nIncrement))); });
}

int CSkinProgressCtrl::StepIt()
{
    return OnOwnThread(
        [this]
        { return SetPosHere(static_cast<int>(static_cast<unsigned>(m_nPos) + static_cast<unsigned>(m_nStep))); });
}

int CSkinProgressCtrl::SetStep(int nStep)
{
    return OnOwnThread(
        [this, nStep]
        {
            const int nOld = m_nStep;
            m_nStep = nStep;
            return nOld;
        });
}

bool CSkinProgressCtrl::SetWindowText(const char* pszText)
{
    const std::string strText = pszText != nullptr ? pszText : "";
    setWindowTitle(QString::fromUtf8(strText.c_str()));
    // A null text differs only from a non-empty label.
    if (strText != m_strLabel)
    {
        m_strLabel = strText;
        update();
    }
    return true;
}

int CSkinProgressCtrl::GetWindowText(char* pszBuffer, int nBufferSize) const
{
    if (pszBuffer == nullptr || nBufferSize <= 0)
    {
        return 0;
    }
    const int nCopy = std::min(static_cast<int>(m_strLabel.size()), nBufferSize - 1);
    std::memcpy(pszBuffer, m_strLabel.data(), static_cast<size_t>(nCopy));
    pszBuffer[nCopy] = '\0';
    return nCopy;
}

void CSkinProgressCtrl::SetVertical(bool bVertical)
{
    if (bVertical != m_bVertical)
    {
        m_bVertical = bVertical;
        update();
    }
}

QString CSkinProgressCtrl::GetLabelText() const
{
    if (!m_strLabel.empty())
    {
        return QString::fromUtf8(m_strLabel.c_str());
    }
    return QStringLiteral("%1%").arg(TruncateToInt(Fraction() * 100.0));
}

int CSkinProgressCtrl::FillWidth(int nPos, int nLower, int nUpper, int nWidth)
{
    if (nLower == nUpper)
    {
        return 0;
    }
    const double dFraction =
        (static_cast<double>(nPos) - nLower) / (static_cast<double>(nUpper) - static_cast<double>(nLower));
    return TruncateToInt(dFraction * nWidth);
}

double CSkinProgressCtrl::Fraction() const
{
    return (static_cast<double>(m_nPos) - m_nLower) / (static_cast<double>(m_nUpper) - static_cast<double>(m_nLower));
}

QColor CSkinProgressCtrl::ResolvedFill() const
{
    return IsDefaultColor(m_crFill) ? palette().color(QPalette::Highlight) : m_crFill;
}

QColor CSkinProgressCtrl::ResolvedTrack() const
{
    return IsDefaultColor(m_crTrack) ? palette().color(QPalette::Base) : m_crTrack;
}

void CSkinProgressCtrl::paintEvent(QPaintEvent* pEvent)
{
    ++m_nPaints;
    // An empty or inverted range leaves whatever the bar showed before.
    if (!(m_nLower < m_nUpper))
    {
        return;
    }
    const QColor crFill = ResolvedFill();
    const QColor crTrack = ResolvedTrack();
    const QRect rcClient = rect();
    const double dFraction = Fraction();

    QPainter dcPaint(this);
    CBufferDC dc(&dcPaint, pEvent->rect());
    dc->setFont(parentWidget() != nullptr ? parentWidget()->font() : font());

    const int nLeft = rcClient.left();
    const int nTop = rcClient.top();
    const int nRight = nLeft + rcClient.width();  // exclusive
    const int nBottom = nTop + rcClient.height(); // exclusive
    QRect rcFill;
    QRect rcEmpty;
    if (!m_bVertical)
    {
        const int xSplit = std::clamp(nLeft + TruncateToInt(rcClient.width() * dFraction), nLeft, nRight);
        rcFill = QRect(QPoint(nLeft, nTop), QPoint(xSplit - 1, nBottom - 1));
        rcEmpty = QRect(QPoint(xSplit, nTop), QPoint(nRight - 1, nBottom - 1));
    }
    else
    {
        const int ySplit = std::clamp(nBottom - TruncateToInt(rcClient.height() * dFraction), nTop, nBottom);
        rcFill = QRect(QPoint(nLeft, ySplit), QPoint(nRight - 1, nBottom - 1));
        rcEmpty = QRect(QPoint(nLeft, nTop), QPoint(nRight - 1, ySplit - 1));
    }
    if (rcFill.isValid())
    {
        dc->fillRect(rcFill, crFill);
    }
    if (rcEmpty.isValid())
    {
        dc->fillRect(rcEmpty, crTrack);
    }

    if (m_bShowLabel && !m_bVertical)
    {
        const QString strText = GetLabelText();
        const int nFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
        dc->setBackgroundMode(Qt::TransparentMode);
        if (rcFill.isValid())
        {
            dc->setClipRect(rcFill);
            dc->setPen(IsDefaultColor(m_crLabel) ? crTrack : m_crLabel);
            dc->drawText(rcClient, nFlags, strText);
        }
        if (rcEmpty.isValid())
        {
            dc->setClipRect(rcEmpty);
            dc->setPen(IsDefaultColor(m_crLabel) ? crFill : m_crLabel);
            dc->drawText(rcClient, nFlags, strText);
        }
        dc->setClipping(false);
    }
}

void CSkinProgressCtrl::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    m_nFillWidth = -1;
}
