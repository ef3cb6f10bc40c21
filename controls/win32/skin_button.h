#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

// An owner-drawn push button whose face is a bitmap: the hot image while the pointer is over it or it is pressed,
// the normal image otherwise, a grey copy of the hot image while disabled; pixels of the transparent colour let
// the window beneath show through. Each button has a tooltip and its own cursor.
//
// The button window comes from the dialog template; Attach subclasses it (SetWindowSubclass). The parent hands
// on what it receives for the button: WM_DRAWITEM to DrawItem, the control-colour request to OnCtlColor, the
// click notification to OnClicked (before its own handling). User-interface thread only; the Play state is set
// up from the window core's reports on that thread.
class CSkinButton
{
public:
    enum EImage
    {
        imageHot = 0,
        imageNormal = 1,
        imageDisabled = 2,
    };

    CSkinButton() = default;
    virtual ~CSkinButton();
    CSkinButton(const CSkinButton&) = delete;
    CSkinButton& operator=(const CSkinButton&) = delete;

    // Subclasses hWnd and makes it owner-drawn (PreSubclassWindow of the Part).
    void Attach(HWND hWnd);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // 0 success; 1 a bitmap could not be described; 2 a mask could not be made (then no image at all).
    int SetImages(UINT nIDHot, COLORREF crHotTransparent, UINT nIDNormal, COLORREF crNormalTransparent);
    int SetImageAlign(BYTE nAlign, BOOL bRepaint); // 0 to 3; 4 for anything else
    int SetPressShift(BYTE nMode, BOOL bRepaint);  // 0 (0, 0), 1 (1, 1), 2 (0, 2); 6 for anything else
    int SetHoverFrame(BOOL bFrame, BOOL bRepaint); // always 0
    void FitToImage();                             // the window as large as the hot image (scaled)
    void SetToolTip(LPCWSTR pszText, BOOL bActivate);
    int SetHoverCursor(UINT nIDCursor, BOOL bRepaint); // a system cursor; 0 none; 1 when it cannot be loaded
    // The display's pixels in percent of the images' (100 at 96 DPI): images are drawn and fitted that much larger.
    void SetScale(int nPercent) { m_nScale = nPercent > 0 ? nPercent : 100; }

    // From the parent.
    void DrawItem(const DRAWITEMSTRUCT* pDraw);
    HBRUSH OnCtlColor() const { return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)); }
    void OnClicked();

    bool IsHot() const { return m_bHot != FALSE; }
    bool IsDefault() const { return m_bDefault != FALSE; }
    HWND ToolTipWindow() const { return m_hToolTip; }
    // The tooltip's text as last set.
    const std::wstring& ToolTipText() const { return m_wstrToolTip; }
    // The image slot's bitmap (null when empty), for tests.
    HBITMAP ImageBitmap(EImage slot) const { return m_images[slot].hBitmap; }

protected:
    virtual void DrawFace(HDC hDC, const RECT* prcItem);
    virtual void DrawFrame(HDC hDC, const RECT* prcItem);
    virtual void DrawImage(HDC hDC, const RECT* prcItem, BOOL bPressed, BOOL bDisabled);

private:
    struct CImage
    {
        HBITMAP hBitmap = nullptr;
        int nWidth = 0;
        int nHeight = 0;
        HBITMAP hMask = nullptr;
    };

    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR nId,
                                         DWORD_PTR pThis);
    LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnMouseMove(WPARAM wParam, LPARAM lParam);
    void OnEnable(BOOL bEnable);
    void ReleaseImages();
    static HBITMAP MakeMask(HBITMAP hImage, int nWidth, int nHeight, COLORREF crTransparent);
    static HBITMAP MakeGreyCopy(HBITMAP hImage, int nWidth, int nHeight, COLORREF crTransparent);
    RECT PlaceImage(const RECT* prcItem, const CImage& image, BOOL bPressed) const;
    void EndHover();
    void EnsureToolTip();
    void LoadSystemColors(BOOL bRepaint);
    void Invalidate(BOOL bErase = TRUE) const;

    HWND m_hWnd = nullptr;
    CImage m_images[3];
    BOOL m_bHot = FALSE;
    BOOL m_bPressed = FALSE;
    BOOL m_bFocused = FALSE;
    BOOL m_bDisabled = FALSE;
    BOOL m_bDefault = FALSE;
    BYTE m_nAlign = 0;
    POINT m_ptPressShift{1, 1};
    BOOL m_bHoverFrame = TRUE;
    COLORREF m_colors[3] = {};
    HCURSOR m_hCursor = nullptr;
    HWND m_hToolTip = nullptr;
    bool m_bToolAdded = false;
    std::wstring m_wstrToolTip;
    int m_nScale = 100;
};
