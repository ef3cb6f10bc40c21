#pragma once

#include "app/command_line.h"
#include "app/mirror_list.h"
#include "app/settings.h"
#include "browser/qt/web_browser2.h"
#include "controls/qt/skin_bitmap.h"
#include "controls/qt/skin_button.h"
#include "controls/qt/skin_progress_ctrl.h"
#include "controls/qt/status_label.h"
#include "update/run/main_window_view.h"
#include "window/window_core.h"
#include "window/window_texts.h"

#include <QComboBox>
#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CBrowserExternal;

// The main window in Qt: skinned background, five skin buttons, the mirror selector, the status line, two
// progress bars and the news panel. What it decides (the Start dispatch, the quit protocol, the mirror list, the
// reports of the run) is the window core's (window/window_core.h); this draws, asks and shows.
//
// The window and its handlers live on the user-interface thread. The CMainWindowView members may be called
// from a worker thread and return at once: they hand the report to the core's mailbox, and the window shows it
// at its own pace (at most kViewFlushMs apart), the latest position of each bar and every status line in order.
// A run never waits for painting: without a GPU every repaint composes the whole window with the news panel in
// software.
class CUpdaterDlg : public QDialog, public CMainWindowView
{
    Q_OBJECT

public:
    // Starts the game client; false, with the reason, when it could not be started.
    using GameLauncher = std::function<bool(std::string* pError)>;
    // Opens an address in the user's default browser.
    using UrlOpener = std::function<void(const QUrl& url)>;

    // arguments: the program's argv (the first entry, the program's own path, is not parsed). pExternal: the
    // news page's scripting object (not owned); null offers none.
    CUpdaterDlg(std::vector<std::string> arguments, CSettings settings, CBrowserExternal* pExternal,
                QWidget* pParent = nullptr);
    ~CUpdaterDlg() override;

    // Replace how the game is started and how the vote page and the news page's new-window links are opened
    // (LaunchGameClient and QDesktopServices::openUrl unless set).
    void SetGameLauncher(GameLauncher launcher) { m_launchGame = std::move(launcher); }
    void SetUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // Runs OnInitDialog, which starts fetching the mirror list on a thread of its own; keeps the event loop
    // running until the list has been filled in, then centres the window on the screen and shows it.
    void Create();
    // Whether the mirror list fetch has ended and its result has been filled in.
    bool IsMirrorListLoaded() const { return m_core.IsMirrorListLoaded(); }

    // The least time between two showings of the run's reports: about 30 a second at most.
    static constexpr int kViewFlushMs = static_cast<int>(CViewMailbox::kShowEvery.count());

    // CMainWindowView, any thread.
    void SetStatus(const std::string& strText) override;
    void SetProgressRange(Bar bar, uint64_t nHigh) override;
    void SetProgressPos(Bar bar, uint64_t nPos) override;
    std::optional<std::string> GetSelectedMirror() override;
    std::stop_token SelectionChange() override;
    std::vector<std::string> GetOtherMirrors() override;
    void SetTransferCounts(const CTransferCounts& counts) override;
    // The selected index (-1: none) and the list it indexes; any thread.
    int GetMirrorSelection() const { return m_core.GetMirrorSelection(); }
    const MirrorList& GetMirrors() const { return m_core.GetMirrors(); }
    void ShowPlayState() override;
    // A warning box beside the error line; the worker does not wait for it.
    void ShowErrorDetail(const std::string& strText) override;
    bool GetDeleteAfterPack() const override { return m_core.GetDeleteAfterPack(); }
    // Shows every report handed over so far, now (the window does it on its own at its pace). User-interface
    // thread.
    void FlushView();

    // The controls and state, for tests.
    CSkinButton& StartButton() { return m_btnStart; }
    CSkinButton& VoteButton() { return m_btnVote; }
    CSkinButton& ExitButton() { return m_btnExit; }
    CSkinButton& CloseButton() { return m_btnClose; }
    CSkinButton& MinimizeButton() { return m_btnMinimize; }
    CSkinProgressCtrl& FileProgress() { return m_progressFile; }
    CSkinProgressCtrl& TotalProgress() { return m_progressTotal; }
    CStatusLabel& StatusLabel() { return m_status; }
    QComboBox& MirrorCombo() { return m_mirrorCombo; }
    CWebBrowser2& Browser() { return m_browser; }
    const CSkinBitmap& Background() const { return m_background; }
    bool IsNewsShown() const { return m_bNewsShown; }
    const CCommandLine& CommandLine() const { return m_core.CommandLine(); }
    // Whether a run is still going on as the window shows it: its thread runs, or the window has not yet shown
    // all it reported.
    bool IsWorkerRunning() const { return m_core.IsWorkerRunning(); }
    // Whether a worker thread is still running; any thread.
    bool IsWorkerThreadRunning() const { return m_core.IsWorkerThreadRunning(); }
    // Whether a quit has been asked for (the window then closes once no worker runs any more).
    bool IsQuitting() const { return m_core.IsQuitting(); }

    // A rectangle of the dialog template in pixels, with the template font's base units (6 x 13 for 8-point
    // MS Sans Serif; res/window_layout.h) or with the given ones.
    static QRect DialogUnitsToPixels(const QRect& rcDialogUnits);
    static QRect DialogUnitsToPixels(const QRect& rcDialogUnits, int nBaseX, int nBaseY);

signals:
    // The mirror list has been filled in (user-interface thread).
    void MirrorListLoaded();
    // A status line of the run, as the window takes it: every line, in the order reported (user-interface
    // thread). The label then shows the latest one taken.
    void StatusLineTaken(const QString& strLine);
    // The window has closed for good after a quit (the quit confirmation, or the game launch attempt) and no
    // worker runs any more; the application ends with nExitCode.
    void QuitPosted(int nExitCode);

public slots:
    // Start: the default button and Enter.
    void OnOK();
    // The quit confirmation: the small close button, Exit, and closing the window.
    void OnCancel();
    // The vote page in the default browser: the Vote button and Escape.
    void OnVote();
    void OnMinimize();

protected:
    bool OnInitDialog();
    void LayoutControls();
    void OnDocumentComplete(const QUrl& url);

    // Escape and every other cancel path of the dialog: the vote action, never the end of the dialog.
    void reject() override;
    void accept() override {}
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    void DoDataExchange();
    void SetUpSkin();
    void SetUpProgress(CSkinProgressCtrl& progress);
    static void SetUpButton(CSkinButton& button, const CButtonSkin& skin);
    // Starts the fetch of mirror.dat; FillMirrorList gets its result on this thread.
    void LoadMirrorList();
    void FillMirrorList(const MirrorListResult& result);
    void LaunchGame();

    // Asks the process to end with nExitCode: stops a running worker, keeps the event loop running until it
    // has ended, then closes the window and emits QuitPosted.
    void PostQuitMessage(int nExitCode);
    void OnWorkerFinished();
    void FinishQuit();
    // Stops a running worker and waits for it while handling events, so a worker waiting for this thread can
    // finish its call. For the destructor only.
    void StopWorkersNow();

    // The mirror selector's items: the list wide enough for the longest description, each item's description
    // (and the selected one's, on the closed selector) as its tooltip.
    void FitMirrorSelector();

    // User-interface thread: shows the run's reports now, or after the rest of kViewFlushMs since the last showing.
    void OnViewReported();
    CSkinProgressCtrl& ProgressOf(Bar bar) { return bar == Bar::File ? m_progressFile : m_progressTotal; }

    // Members in the order of the window's data: the controls and the skin; the core holds the workers and the
    // command line.
    bool m_bNewsShown = false;
    CSkinButton m_btnMinimize;
    QComboBox m_mirrorCombo;
    CStatusLabel m_status;
    CSkinProgressCtrl m_progressTotal;
    CSkinProgressCtrl m_progressFile;
    CSkinButton m_btnExit;
    CSkinButton m_btnVote;
    CSkinButton m_btnStart;
    CSkinButton m_btnClose;
    CWebBrowser2 m_browser;
    QIcon m_hIcon;
    CSkinBitmap m_background;

    CBrowserExternal* m_pExternal;
    GameLauncher m_launchGame;
    UrlOpener m_openUrl;

    bool m_bAttached = false; // the controls belong to the window (LayoutControls places them)
    QTimer m_viewTimer;
    // Dragging the window by its background when the window system does not move it itself.
    bool m_bDragging = false;
    QPoint m_ptDragOffset;

    // Last: its threads (the mirror list fetch, the workers) end before the controls above go.
    CWindowCore m_core;
};
