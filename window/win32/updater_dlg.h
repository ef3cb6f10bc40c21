#pragma once

#include "app/settings.h"
#include "browser/win32/web_browser2.h"
#include "controls/win32/skin_bitmap.h"
#include "controls/win32/skin_button.h"
#include "controls/win32/skin_progress_ctrl.h"
#include "controls/win32/status_label.h"
#include "window/new_window_rule.h"
#include "window/window_core.h"
#include "window/window_layout.h"
#include "window/window_texts.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CBrowserExternal;

// The main window in Win32: the dialog of template 102 with the skinned background, five skin buttons, the mirror
// selector, the status line, two progress bars and the news panel. What it decides (the Start dispatch, the quit
// protocol, the mirror list, the reports of the run) is the window core's (window/window_core.h); this draws,
// asks and shows. The window procedure hands each message to the handler named after it.
//
// User-interface thread only. The run reports to the core, whose mailbox wakes this window with one posted
// message per batch; the batch is shown at most every 33 ms, so a run never waits for painting.
class CUpdaterDlg
{
public:
    // Starts the game client; false, with the reason, when it could not be started.
    using GameLauncher = std::function<bool(std::string* pError)>;

    // arguments: the program's argv (the first entry, the program's own path, is not parsed). pExternal: the news
    // page's scripting object (not owned); null offers none.
    CUpdaterDlg(std::vector<std::string> arguments, CSettings settings, CBrowserExternal* pExternal);
    ~CUpdaterDlg();
    CUpdaterDlg(const CUpdaterDlg&) = delete;
    CUpdaterDlg& operator=(const CUpdaterDlg&) = delete;

    // Runs the dialog modally until a quit message ends its loop; the exit status the quit asked for.
    int DoModal();

    HWND GetSafeHwnd() const { return m_hWnd; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void DoDataExchange();
    void SetUpSkin();
    void SetUpProgress(CSkinProgressCtrl& progress);
    void SetUpButton(CSkinButton& button, const CButtonSkin& skin);
    void LayoutControls();
    void MoveControl(HWND hControl, const CLayoutRect& rc) const;
    void LoadMirrorList();
    void FillMirrorList(const MirrorListResult& result);
    void CentreOnScreen();
    void PlaceMirrorCombo();
    void ApplyScale();

    void OnOK();
    void OnCancel();
    void OnVote();
    void OnMinimize();
    void OnDocumentComplete(const std::string& strUrl);
    BOOL OnEraseBkgnd();
    void OnPaint();
    void OnDrawItem(const DRAWITEMSTRUCT* pDraw);
    CSkinButton* ButtonOf(HWND hControl);
    LRESULT OnCustomControlSiteMsg(WPARAM wParam, LPARAM lParam);

    void LaunchGame();
    void PostQuitMessage(int nExitCode);
    void OnWorkerFinished();
    void FinishQuit();
    void OnViewReported();
    void FlushView();
    CSkinProgressCtrl& ProgressOf(CMainWindowView::Bar bar)
    {
        return bar == CMainWindowView::Bar::File ? m_progressFile : m_progressTotal;
    }
    // The caption of the window's message boxes: the running program's name.
    std::wstring AppName() const;

    HWND m_hWnd = nullptr;
    bool m_bNewsShown = false;
    CSkinButton m_btnMinimize;
    HWND m_mirrorCombo = nullptr;
    CStatusLabel m_status;
    CSkinProgressCtrl m_progressTotal;
    CSkinProgressCtrl m_progressFile;
    CSkinButton m_btnExit;
    CSkinButton m_btnVote;
    CSkinButton m_btnStart;
    CSkinButton m_btnClose;
    CWebBrowser2 m_browser;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    CSkinBitmap m_background;

    CBrowserExternal* m_pExternal;
    GameLauncher m_launchGame;
    CNewWindowRule m_newWindowRule;
    // The tooltip over the bars with the run's figures (bytes, speed, time left).
    HWND m_hFiguresTip = nullptr;
    std::wstring m_wstrFigures;
    // The display's pixels in percent of the skin's, and the dialog font at that size (null at 100 %).
    int m_nScale = 100;
    HFONT m_hScaledFont = nullptr;
    bool m_bAttached = false;
    bool m_bTimerSet = false;
    int m_nExitCode = 0;
    // The error details waiting for their box, shown one after the other outside the batch that brought them.
    std::vector<std::string> m_pendingDetails;
    bool m_bShowingDetail = false;

    // Last: its threads (the mirror list fetch, the workers) end before the controls above go.
    CWindowCore m_core;
};
