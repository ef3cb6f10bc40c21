#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

// A top-level window standing in for the main window: it answers "CustomControlSiteMsg" as the main window does
// (AnswerCustomControlSiteMsg) unless told not to, and counts the requests of each kind it received.
class CTestHostWindow
{
public:
    explicit CTestHostWindow(bool bAnswerSiteRequests = true);
    ~CTestHostWindow();
    CTestHostWindow(const CTestHostWindow&) = delete;
    CTestHostWindow& operator=(const CTestHostWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    int SiteRequests() const { return m_nSiteRequests; }
    int ContextMenuRequests() const { return m_nContextMenuRequests; }
    // What the window answers a context-menu request with (the main window's S_FALSE unless set).
    void SetContextMenuAnswer(HRESULT hr) { m_hrContextMenu = hr; }

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    bool m_bAnswer = true;
    int m_nSiteRequests = 0;
    int m_nContextMenuRequests = 0;
    HRESULT m_hrContextMenu = S_FALSE;
};

// A plain child window that answers nothing itself.
HWND MakeChildWindow(HWND hParent, int nId);

// Dispatches this thread's messages until done() holds or the time is up; done()'s last answer.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Dispatches the messages waiting now.
void PumpPending();
