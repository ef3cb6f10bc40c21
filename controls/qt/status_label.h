#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>

class CSkinBitmap;

// The one-line status display: white text over the piece of the window skin that lies behind it, so the
// line looks printed on the background.
class CStatusLabel : public QWidget
{
    Q_OBJECT

public:
    explicit CStatusLabel(QWidget* pParent = nullptr);
    ~CStatusLabel() override;

    // The skin painted behind the text, from (xSkin, ySkin) in the skin; not owned, it must outlive the
    // label. No repaint. User-interface thread.
    void SetBackground(CSkinBitmap* pSkin, int xSkin, int ySkin);

    // Replaces the text and repaints the label (skin piece, then text) before returning; the same text again
    // repaints again. Any thread: from another thread the call is carried out on the label's own thread and
    // returns when it is done, so that thread must not be waiting for the caller.
    void SetText(const std::string& strText);
    void SetText(const QString& strText);
    void SetText(const char* pszText); // null is the empty text

    // Replaces the text and has the label repainted with the window's next paint instead of before returning:
    // for a window that shows a run's lines at its own pace. User-interface thread.
    void UpdateText(const QString& strText);

    QString GetText() const { return m_strText; }
    CSkinBitmap* GetSkin() const { return m_pSkin; }
    QPoint GetSkinOffset() const { return m_ptSkinOffset; }

    // How often the label has been painted (skin piece and text), for tests.
    int GetPaintCount() const { return m_nPaints; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void SetTextHere(const QString& strText);
    void OnEraseBkgnd();
    void OnPaint();

    QString m_strText;
    CSkinBitmap* m_pSkin = nullptr;
    QPoint m_ptSkinOffset;
    int m_nPaints = 0;
};
