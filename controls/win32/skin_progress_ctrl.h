#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

// A progress bar that keeps its own range and position and paints itself completely: the filled part in one
// colour, the empty part in another, and optionally a label (a fixed text or the percentage) drawn across in
// both colours. It answers the progress bar's messages itself. The window is the template's progress bar,
// subclassed by Attach. User-interface thread only.
class CSkinProgressCtrl
{
public:
    static constexpr UINT UWM_SETLABELCOLOR = WM_USER + 100;
    static constexpr UINT UWM_SHOWLABEL = WM_USER + 101;

    CSkinProgressCtrl() = default;
    virtual ~CSkinProgressCtrl();
    CSkinProgressCtrl(const CSkinProgressCtrl&) = delete;
    CSkinProgressCtrl& operator=(const CSkinProgressCtrl&) = delete;

    void Attach(HWND hWnd);
    HWND GetSafeHwnd() const { return m_hWnd; }

    COLORREF SetFillColor(COLORREF crFill);
    COLORREF SetTrackColor(COLORREF crTrack);
    COLORREF SetLabelColor(COLORREF crLabel);
    void ShowLabel(BOOL bShow);

    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR nId,
                                         DWORD_PTR pThis);
    LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    LRESULT OnSetPos(int nPos);
    void OnPaint();
    void Invalidate(BOOL bErase) const;

    HWND m_hWnd = nullptr;
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    int m_nStep = 1;
    std::wstring m_strLabel;
    BOOL m_bShowLabel = TRUE;
    int m_nFillWidth = -1;
    COLORREF m_crFill = CLR_DEFAULT;
    COLORREF m_crTrack = CLR_DEFAULT;
    COLORREF m_crLabel = CLR_DEFAULT;
};
