#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

// A progress bar that keeps its own range and position and paints itself: a filled part, an empty part and
// optionally a label (a fixed text or the percentage) drawn in two colours so it reads over both parts.
// Its operations answer as the system progress bar's messages do (PBM_SETPOS, PBM_GETRANGE, ...).
//
// The range, position and step operations may be called from any thread: like a message sent to the bar,
// the call is carried out on the bar's own thread and returns when it is done (and, when the fill moved,
// repainted), so that thread must not be waiting for the caller. Everything else: user-interface thread.
class CSkinProgressCtrl : public QWidget
{
    Q_OBJECT

public:
    // A colour value that stands for "the system's colour for this part", followed at each use.
    static const QColor CLR_DEFAULT;

    // The range record of PBM_GETRANGE.
    struct PBRANGE
    {
        int iLow = 0;
        int iHigh = 0;
    };

    explicit CSkinProgressCtrl(QWidget* pParent = nullptr);
    ~CSkinProgressCtrl() override;

    // Colours: each invalidates the bar and returns the previous colour (CLR_DEFAULT included).
    QColor SetFillColor(const QColor& crFill);
    QColor SetTrackColor(const QColor& crTrack);
    QColor SetLabelColor(const QColor& crLabel);
    // Shows or hides the label; repaints only when the value changes.
    void ShowLabel(bool bShow);

    // PBM_SETRANGE: bounds of 16 bits each. No repaint.
    void SetRange(uint16_t nLower, uint16_t nUpper);
    // PBM_SETRANGE32. No repaint.
    void SetRange32(int nLower, int nUpper);
    // PBM_GETRANGE: the lower bound when bWhichLow, else the upper; fills *pRange when given.
    int GetRange(bool bWhichLow, PBRANGE* pRange = nullptr) const;
    // PBM_SETPOS: stores the position (not clamped) and, when the filled width moved by a pixel, repaints
    // before returning. Returns the previous position.
    int SetPos(int nPos);
    // SetPos for a window that shows a run's progress at its own pace: when the filled width moved, the bar is
    // repainted with the window's next paint instead of before returning. User-interface thread.
    int UpdatePos(int nPos);
    // PBM_DELTAPOS: SetPos(position + nIncrement).
    int OffsetPos(int nIncrement);
    // PBM_STEPIT: SetPos(position + step); no wrap-around.
    int StepIt();
    // PBM_SETSTEP: returns the previous step.
    int SetStep(int nStep);
    // PBM_GETPOS.
    int GetPos() const;
    // PBM_SETBARCOLOR, PBM_SETBKCOLOR.
    QColor SetBarColor(const QColor& cr) { return SetFillColor(cr); }
    QColor SetBkColor(const QColor& cr) { return SetTrackColor(cr); }

    // WM_SETTEXT: the fixed label; a different text repaints, null stores the empty text. Always true.
    bool SetWindowText(const char* pszText);
    // WM_GETTEXT: copies the label, cut to fit with its terminator; returns the characters copied.
    int GetWindowText(char* pszBuffer, int nBufferSize) const;
    std::string GetWindowText() const { return m_strLabel; }

    // PBS_VERTICAL: fills from the bottom; vertical bars show no label.
    void SetVertical(bool bVertical);
    bool IsVertical() const { return m_bVertical; }

    QColor GetFillColor() const { return m_crFill; }
    QColor GetTrackColor() const { return m_crTrack; }
    QColor GetLabelColor() const { return m_crLabel; }
    bool IsLabelShown() const { return m_bShowLabel; }
    int GetStep() const { return m_nStep; }
    // The filled width in pixels at the last position change; -1 when not yet known.
    int GetFillWidth() const { return m_nFillWidth; }
    // The label the next paint draws: the fixed text, or the percentage.
    QString GetLabelText() const;

    // How often a position change found the fill moved and repainted, and how often a paint ran.
    int GetFillRepaintCount() const { return m_nFillRepaints; }
    int GetPaintCount() const { return m_nPaints; }

    // The filled width of nPos in [nLower, nUpper] on a bar nWidth pixels wide, truncated toward zero;
    // 0 when the bounds are equal.
    static int FillWidth(int nPos, int nLower, int nUpper, int nWidth);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    // Runs f on the bar's own thread and returns its result, waiting for it when called from another thread.
    template <typename F> auto OnOwnThread(F f) const -> decltype(f());

    void SetRangeHere(int nLower, int nUpper);
    int SetPosHere(int nPos, bool bPaintNow = true);
    double Fraction() const;
    QColor ResolvedFill() const;
    QColor ResolvedTrack() const;

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    int m_nStep = 1;
    std::string m_strLabel;
    bool m_bShowLabel = true;
    int m_nFillWidth = -1;
    QColor m_crFill;
    QColor m_crTrack;
    QColor m_crLabel;
    bool m_bVertical = false;
    int m_nFillRepaints = 0;
    int m_nPaints = 0;
};
