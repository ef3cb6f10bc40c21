#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

class CSkinBitmap;

// The one-line status display: a text in white over the piece of the window skin behind it, so the line looks
// printed on the background. The window is the template's static text, subclassed by Attach. SetText repaints
// at once. It answers WM_GETTEXT with the text it shows, for screen readers (the static's own window text is not
// used). User-interface thread only: the window hands the run's lines over from the core's reports.
class CStatusLabel
{
public:
    CStatusLabel() = default;
    virtual ~CStatusLabel();
    CStatusLabel(const CStatusLabel&) = delete;
    CStatusLabel& operator=(const CStatusLabel&) = delete;

    void Attach(HWND hWnd);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The skin painted behind the text (not owned) and the top-left corner of its piece, in skin pixels.
    void SetBackground(CSkinBitmap* pSkin, int xSkin, int ySkin);
    // Replaces the text (UTF-8) and redraws the label before returning.
    void SetText(const std::string& strText);
    const std::wstring& Text() const { return m_strText; }

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, UINT_PTR nId,
                                         DWORD_PTR pThis);
    LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnEraseBkgnd();
    void OnPaint();

    HWND m_hWnd = nullptr;
    std::wstring m_strText;
    CSkinBitmap* m_pSkin = nullptr;
    POINT m_ptSkinOffset{};
};
