#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>

// A push button whose face is a bitmap: the hot image while the pointer is over it or while it is pressed,
// the normal image otherwise, and a grey copy of the hot image while it is disabled. Pixels of a chosen
// transparent colour show what lies beneath. It has its own tooltip and hover cursor, and draws no caption.
//
// It stays a QPushButton, so a dialog's default-button handling (Enter, focus moving the default) applies.
// User-interface thread only: a worker that changes the button hands the calls to that thread.
class CSkinButton : public QPushButton
{
    Q_OBJECT

public:
    enum ImageSlot
    {
        imageHot = 0,
        imageNormal = 1,
        imageDisabled = 2,
    };
    enum FaceColor
    {
        colorHot = 0,
        colorNormal = 1,
        colorFocus = 2,
    };
    // The extended window style bit that leaves the face unpainted, so the parent shows around the image.
    static constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;

    explicit CSkinButton(QWidget* pParent = nullptr);
    ~CSkinButton() override;

    // Loads the hot and normal bitmap resources (id 0 or an unknown id: no bitmap) and installs them with their
    // transparent colours. 0 success; 1 an image could not be read; 2 a mask could not be made. On 1 and 2 the
    // button has no image at all.
    int SetImages(unsigned nIDHot, QColor crHotTransparent, unsigned nIDNormal, QColor crNormalTransparent);
    // The same with images the caller already has (a null image means no bitmap).
    int SetImages(const QImage& hot, QColor crHotTransparent, const QImage& normal, QColor crNormalTransparent);

    // Image placement 0 to 3 (see PlaceImage); 0, or 4 for a larger value, which changes nothing.
    int SetImageAlign(uint8_t nAlign, bool bRepaint);
    // Offset while pressed: mode 0 (0, 0), 1 (1, 1), 2 (0, 2); 0, or 6 for any other mode, which changes nothing.
    int SetPressShift(uint8_t nMode, bool bRepaint);
    // A one-pixel 3-D frame while hot (raised) or pressed (sunken). Always 0.
    int SetHoverFrame(bool bFrame, bool bRepaint);
    // Resizes the button to the hot image, keeping its position; nothing without a hot image.
    void FitToImage();
    // A null text does nothing. The first call fixes the tool's rectangle (the button's current client
    // rectangle); every call sets the text; bActivate turns the tooltip on or off.
    void SetToolTip(const char* pszText, bool bActivate);
    void SetToolTip(const QString& strText, bool bActivate);
    // The system's predefined cursor nIDCursor (IDC_HAND, ...) while the pointer is over the button. 0 drops
    // the button's own cursor and returns 0; otherwise 0 when the cursor exists, 1 when not (no own cursor).
    int SetHoverCursor(unsigned nIDCursor, bool bRepaint);

    // Extended window style; with any bit set the face is not painted.
    void SetExStyle(uint32_t dwExStyle);
    uint32_t GetExStyle() const { return m_dwExStyle; }

    // State, for the owner and for tests.
    bool IsHot() const { return m_bHot; }
    bool IsDefault() const { return isDefault(); }
    uint8_t GetImageAlign() const { return m_nAlign; }
    QPoint GetPressShift() const { return m_ptPressShift; }
    bool GetHoverFrame() const { return m_bHoverFrame; }
    bool HasImage(ImageSlot nSlot) const { return !m_images[nSlot].image.isNull(); }
    // The prepared image of a slot (transparent pixels cleared) and its mask (1 where transparent).
    const QImage& GetImage(ImageSlot nSlot) const { return m_images[nSlot].image; }
    const QImage& GetMask(ImageSlot nSlot) const { return m_images[nSlot].mask; }
    QColor GetFaceColor(FaceColor nColor) const { return m_colors[nColor]; }
    bool HasHoverCursor() const { return m_bOwnCursor; }
    QString GetToolTipText() const { return m_strToolTip; }
    bool IsToolTipActive() const { return m_bToolTipActive; }
    bool HasToolTipTool() const { return m_bHasTool; }
    QRect GetToolRect() const { return m_rcTool; }

    // The slot drawn in a state: disabled, else hot when pressed or hot, else normal when present, else hot.
    // -1 when that slot is empty.
    int ChooseImage(bool bPressed, bool bDisabled) const;
    // Where an image of the slot's size goes in rcItem under the current alignment, shifted when pressed.
    QRect PlaceImage(const QRect& rcItem, ImageSlot nSlot, bool bPressed) const;

    // Prepares pImage for drawing through a mask: pixels of crTransparent become transparent black. Returns
    // the mask (monochrome, 1 where transparent), or a null image when it cannot be made.
    static QImage MakeMask(QImage* pImage, QColor crTransparent);
    // A grey copy: crTransparent pixels unchanged, every other pixel g, g, g with
    // g = (G * 0.587 + B * 0.114) + R * 0.299 truncated toward zero.
    static QImage MakeGreyCopy(const QImage& image, QColor crTransparent);

protected:
    // The owner-draw request: copies the state, then face, frame and image.
    virtual void DrawItem(QPainter& dc, const QRect& rcItem, bool bSelected, bool bFocus, bool bDisabled);
    virtual void DrawFace(QPainter& dc, const QRect& rcItem);
    virtual void DrawFrame(QPainter& dc, const QRect& rcItem);
    virtual void DrawImage(QPainter& dc, const QRect& rcItem, bool bPressed, bool bDisabled);

    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    struct CImage
    {
        QImage image; // prepared: transparent pixels are transparent black
        int nWidth = 0;
        int nHeight = 0;
        QImage mask; // monochrome, 1 where transparent
    };

    void ReleaseImages();
    void EndHover();
    void EnsureToolTip();
    void LoadSystemColors(bool bRepaint);
    void OnEnable(bool bEnable);
    void OnClicked();
    void OnToolTipTimer();

    std::array<CImage, 3> m_images;
    bool m_bHot = false;
    bool m_bPressed = false;
    bool m_bFocused = false;
    bool m_bDisabled = false;
    uint8_t m_nAlign = 0;
    QPoint m_ptPressShift{1, 1};
    bool m_bHoverFrame = true;
    std::array<QColor, 3> m_colors;
    bool m_bOwnCursor = false;
    uint32_t m_dwExStyle = 0;

    bool m_bToolTipCreated = false;
    bool m_bToolTipActive = false;
    bool m_bHasTool = false;
    QString m_strToolTip;
    QRect m_rcTool;
    QPoint m_ptLastMouse;
    QTimer m_toolTipTimer;
};
