#include "window/updater_dlg.h"

#include "app/console_main.h"
#include "app/game_launcher.h"
#include "app/run_start.h"
#include "browser/browser_external.h"
#include "controls/skin_resources.h"
#include "controls/system_cursor.h"
#include "res/window_layout.h"
#include "update/files/program_name.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWindow>
#include <algorithm>
#include <climits>

namespace
{

const QColor kMagenta(255, 0, 255);

// The caption of the window's message boxes: the running executable's name.
QString AppName()
{
    return QString::fromUtf8(ApplicationName());
}

} // namespace

CUpdaterDlg::CUpdaterDlg(std::vector<std::string> arguments, CSettings settings, CBrowserExternal* pExternal,
                         QWidget* pParent)
    : QDialog(pParent), m_arguments(std::move(arguments)), m_settings(std::move(settings)), m_pExternal(pExternal),
      m_launchGame([](std::string* pError) { return LaunchGameClient(pError); }),
      m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    // A top-level window of its own (a task-bar entry), without caption or border.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setModal(false);
    setSizeGripEnabled(false);
    // The skin covers every pixel; nothing needs erasing before the paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    m_hIcon = LoadIconResource(IDR_MAINFRAME);

    // Runs on the worker's thread once the run no longer touches the window.
    const auto onFinished = [this]
    { QMetaObject::invokeMethod(this, &CUpdaterDlg::OnWorkerFinished, Qt::QueuedConnection); };
    m_packWorker.SetOnFinished(onFinished);
    m_updateWorker.SetOnFinished(onFinished);

    m_viewTimer.setSingleShot(true);
    connect(&m_viewTimer, &QTimer::timeout, this, &CUpdaterDlg::FlushView);
}

CUpdaterDlg::~CUpdaterDlg()
{
    StopWorkersNow();
    m_mirrorThread.request_stop();
    if (m_mirrorThread.joinable())
    {
        m_mirrorThread.join();
    }
}

QRect CUpdaterDlg::DialogUnitsToPixels(const QRect& rcDialogUnits)
{
    return ::DialogUnitsToPixels(rcDialogUnits);
}

QRect CUpdaterDlg::DialogUnitsToPixels(const QRect& rcDialogUnits, int nBaseX, int nBaseY)
{
    return ::DialogUnitsToPixels(rcDialogUnits, nBaseX, nBaseY);
}

void CUpdaterDlg::Create()
{
    OnInitDialog();
    // The player sees the window with its mirror list filled in; until then events are handled as usual.
    if (!m_bMirrorListLoaded)
    {
        QEventLoop loop;
        connect(this, &CUpdaterDlg::MirrorListLoaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Centred on the screen when it first shows, as the window system places a dialog without a position.
    if (QScreen* pScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen())
    {
        const QRect rcWork = pScreen->availableGeometry();
        move(rcWork.x() + (rcWork.width() - width()) / 2, rcWork.y() + (rcWork.height() - height()) / 2);
    }
    show();
    raise();
    activateWindow();
}

void CUpdaterDlg::DoDataExchange()
{
    // The controls in the template's tab order: Start, close, Vote, Exit, the bars, status, mirrors, news,
    // minimise.
    QWidget* const controls[] = {&m_btnStart,      &m_btnClose, &m_btnVote,     &m_btnExit, &m_progressFile,
                                 &m_progressTotal, &m_status,   &m_mirrorCombo, &m_browser, &m_btnMinimize};
    for (QWidget* pControl : controls)
    {
        pControl->setParent(this);
        pControl->show();
    }
    for (std::size_t i = 1; i < std::size(controls); ++i)
    {
        QWidget::setTabOrder(controls[i - 1], controls[i]);
    }
    m_btnStart.setDefault(true);
    m_progressFile.setFocusPolicy(Qt::NoFocus);
    m_progressTotal.setFocusPolicy(Qt::NoFocus);
    m_status.setFocusPolicy(Qt::NoFocus);
    m_status.setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(&m_btnStart, &QAbstractButton::clicked, this, &CUpdaterDlg::OnOK);
    connect(&m_btnClose, &QAbstractButton::clicked, this, &CUpdaterDlg::OnCancel);
    connect(&m_btnVote, &QAbstractButton::clicked, this, &CUpdaterDlg::OnVote);
    connect(&m_btnExit, &QAbstractButton::clicked, this, &CUpdaterDlg::OnCancel);
    connect(&m_btnMinimize, &QAbstractButton::clicked, this, &CUpdaterDlg::OnMinimize);
    // The run reads the selection from its own thread, at any time.
    connect(&m_mirrorCombo, &QComboBox::currentIndexChanged, this,
            [this](int nIndex)
            {
                m_nMirrorSelection.store(nIndex);
                m_mirrorCombo.setToolTip(m_mirrorCombo.itemData(nIndex, Qt::ToolTipRole).toString());
            });
    connect(&m_browser, &CWebBrowser2::DocumentComplete, this, &CUpdaterDlg::OnDocumentComplete);
    // A news link meant for a new window opens in the default browser, as the vote page does.
    connect(&m_browser, &CWebBrowser2::NewWindowRequested, this,
            [this](const QUrl& url)
            {
                if (m_openUrl)
                {
                    m_openUrl(url);
                }
            });
    m_bAttached = true;
}

bool CUpdaterDlg::OnInitDialog()
{
    DoDataExchange();
    setWindowIcon(m_hIcon);
    setWindowTitle(QStringLiteral("Varnholt - Client Updater"));

    // Only the arguments: a '-' or '/' in the program's own path must not make a switch.
    std::vector<const char*> argv;
    argv.reserve(m_arguments.size());
    for (const std::string& strArgument : m_arguments)
    {
        argv.push_back(strArgument.c_str());
    }
    m_cmdLine.Parse(JoinArguments(static_cast<int>(argv.size()), argv.data()).c_str());
    m_deleteAfterPack = RunOptionsOf(m_cmdLine, m_settings).bDeleteAfterPack;
    // An unusable -mirror value has been refused before the window opens; here it only falls back to none.
    std::string strMirrorError;
    if (!ParseMirrorSwitch(m_cmdLine, m_nMirrorSwitch, m_strMirrorHostSwitch, strMirrorError))
    {
        m_nMirrorSwitch.reset();
        m_strMirrorHostSwitch.clear();
    }

    SetUpSkin();
    LayoutControls();

    // A drop-down list in file order: not editable, not sorted.
    m_mirrorCombo.setEditable(false);
    m_mirrorCombo.setInsertPolicy(QComboBox::InsertAtBottom);
    m_mirrorCombo.setGeometry(kMirrorComboSlotRect.x(), kMirrorComboSlotRect.y(), kMirrorComboSlotRect.width(),
                              m_mirrorCombo.sizeHint().height());

    if (m_pExternal != nullptr)
    {
        m_browser.SetExternal(*m_pExternal);
    }
    m_browser.page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    m_browser.Navigate(NewsUrl(m_settings));

    LoadMirrorList();
    return true;
}

void CUpdaterDlg::SetUpSkin()
{
    m_background.LoadSkin(IDB_BACKGROUND);
    setFixedSize(kWindowSize);

    SetUpProgress(m_progressFile);
    SetUpProgress(m_progressTotal);
    m_status.SetBackground(&m_background, kStatusSkinOffset.x(), kStatusSkinOffset.y());

    SetUpButton(m_btnClose, IDB_CLOSE_HOT, IDB_CLOSE, "Exit Varnholt Updater");
    SetUpButton(m_btnMinimize, IDB_MINIMIZE_HOT, IDB_MINIMIZE, "Minimize Varnholt Updater");
    SetUpButton(m_btnStart, IDB_START_HOT, IDB_START, "Start client update");
    SetUpButton(m_btnVote, IDB_VOTE_HOT, IDB_VOTE, "Vote for Varnholt");
    SetUpButton(m_btnExit, IDB_EXIT_HOT, IDB_EXIT, "Exit Varnholt Updater");
    // The news panel is a view without a border of its own: nothing to remove.
}

void CUpdaterDlg::SetUpProgress(CSkinProgressCtrl& progress)
{
    progress.SetTrackColor(QColor(243, 237, 225));
    progress.SetFillColor(QColor(98, 58, 42));
    progress.SetRange(0, 100);
    progress.SetPos(0);
    progress.ShowLabel(false);
}

void CUpdaterDlg::SetUpButton(CSkinButton& button, unsigned nIDHot, unsigned nIDNormal, const char* pszToolTip)
{
    button.SetImages(nIDHot, kMagenta, nIDNormal, kMagenta);
    button.SetPressShift(0, false);
    button.SetHoverFrame(false, false);
    button.SetImageAlign(0, false);
    button.FitToImage();
    button.SetToolTip(pszToolTip, true);
    button.SetHoverCursor(IDC_HAND, false);
}

void CUpdaterDlg::LayoutControls()
{
    if (!m_bAttached)
    {
        return;
    }
    m_btnMinimize.setGeometry(kMinimizeButtonRect);
    m_btnClose.setGeometry(kCloseButtonRect);
    m_btnStart.setGeometry(kStartButtonRect);
    m_btnVote.setGeometry(kVoteButtonRect);
    m_btnExit.setGeometry(kExitButtonRect);
    m_progressFile.setGeometry(kFileBarRect);
    m_progressTotal.setGeometry(kTotalBarRect);
    m_browser.setGeometry(NewsPanelRect(m_bNewsShown));
    m_status.setGeometry(kStatusLineRect);
}

void CUpdaterDlg::LoadMirrorList()
{
    if (m_mirrorThread.joinable() || m_bMirrorListLoaded)
    {
        return;
    }
    // -mirror:HOST names the one mirror: there is no list to fetch.
    if (!m_strMirrorHostSwitch.empty())
    {
        MirrorListResult result;
        result.file.hosts = {m_strMirrorHostSwitch};
        result.file.descriptions = {m_strMirrorHostSwitch};
        result.bFetched = true;
        FillMirrorList(result);
        return;
    }
    m_mirrorThread = std::jthread(
        [this, strServer = m_settings.strUpdateServer](std::stop_token stop)
        {
            MirrorListResult result;
            try
            {
                result = ::LoadMirrorList(strServer, stop);
            }
            catch (...)
            {
                // Out of memory while parsing: an empty list, as for a failed fetch.
                result = {};
            }
            // Queued: the window's members are touched on its own thread only. The destructor joins this
            // thread, and an event still queued for a destroyed window is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, result] { FillMirrorList(result); }, Qt::QueuedConnection);
        });
}

void CUpdaterDlg::FillMirrorList(const MirrorListResult& result)
{
    const std::size_t nCount = std::min(result.file.hosts.size(), result.file.descriptions.size());
    for (std::size_t i = 0; i < nCount; ++i)
    {
        m_mirrorCombo.addItem(QString::fromUtf8(result.file.descriptions[i].c_str()));
        m_mirrors.push_back(result.file.hosts[i]);
    }
    for (int i = 0; i < m_mirrorCombo.count(); ++i)
    {
        m_mirrorCombo.setItemData(i, m_mirrorCombo.itemText(i), Qt::ToolTipRole);
    }
    if (result.bFetched)
    {
        // -mirror:N starts on the N-th mirror; one the list does not have selects none, as an empty list does.
        const int nFirst = m_nMirrorSwitch.value_or(0);
        m_mirrorCombo.setCurrentIndex(nFirst < m_mirrorCombo.count() ? nFirst : -1);
    }
    FitMirrorSelector();
    // The drop-down list's height from the template, in whole rows.
    const int nDropHeight = DialogUnitsToPixels(kMirrorComboTemplateRect).height();
    const int nRowHeight =
        m_mirrorCombo.count() > 0 ? m_mirrorCombo.view()->sizeHintForRow(0) : m_mirrorCombo.fontMetrics().height();
    m_mirrorCombo.setMaxVisibleItems(std::max(1, nDropHeight / std::max(1, nRowHeight)));
    m_bMirrorListLoaded = true;
    emit MirrorListLoaded();
}

void CUpdaterDlg::FitMirrorSelector()
{
    int nWidest = 0;
    const QFontMetrics metrics = m_mirrorCombo.view()->fontMetrics();
    for (int i = 0; i < m_mirrorCombo.count(); ++i)
    {
        nWidest = std::max(nWidest, metrics.horizontalAdvance(m_mirrorCombo.itemText(i)));
    }
    // The closed selector keeps its place in the skin; its list opens as wide as the longest description needs:
    // the text, the item's margins, the frame and a scroll bar should the list need one.
    const int nMargins = 2 * m_mirrorCombo.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &m_mirrorCombo) +
                         2 * m_mirrorCombo.view()->frameWidth() + 8;
    const int nScrollBar = m_mirrorCombo.view()->verticalScrollBar()->sizeHint().width();
    m_mirrorCombo.view()->setMinimumWidth(std::max(m_mirrorCombo.width(), nWidest + nMargins + nScrollBar));
    m_mirrorCombo.setToolTip(m_mirrorCombo.itemData(m_mirrorCombo.currentIndex(), Qt::ToolTipRole).toString());
}

void CUpdaterDlg::OnDocumentComplete(const QUrl&)
{
    m_bNewsShown = true;
    LayoutControls();
}

void CUpdaterDlg::OnOK()
{
    if (m_bQuitting)
    {
        return;
    }
    m_btnStart.setEnabled(false);
    const CRunOptions run = RunOptionsOf(m_cmdLine, m_settings);
    if (run.bPack)
    {
        m_bRunReporting = true;
        m_packWorker.SetMainWindow(this);
        HandOptions(run, m_packWorker);
        m_packWorker.Start();
        return;
    }
    if (m_updateWorker.m_bDone.load())
    {
        LaunchGame();
        PostQuitMessage(0);
        return;
    }
    m_bRunReporting = true;
    m_updateWorker.SetMainWindow(this);
    HandOptions(run, m_updateWorker);
    m_updateWorker.Start();
}

void CUpdaterDlg::LaunchGame()
{
    std::string strError;
    if (m_launchGame && m_launchGame(&strError))
    {
        return;
    }
    QMessageBox box(QMessageBox::Warning, AppName(), QString::fromLatin1(kLaunchFailedText), QMessageBox::Ok, this);
    box.exec();
}

void CUpdaterDlg::OnCancel()
{
    if (m_bQuitting || m_bAskingQuit)
    {
        return;
    }
    m_bAskingQuit = true;
    QMessageBox box(QMessageBox::Question, AppName(), QStringLiteral("Quit Varnholt Updater ?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    const int nAnswer = box.exec();
    m_bAskingQuit = false;
    if (nAnswer == QMessageBox::Ok)
    {
        PostQuitMessage(0);
    }
}

void CUpdaterDlg::OnVote()
{
    if (m_openUrl)
    {
        m_openUrl(QUrl(QString::fromStdString(VoteUrl(m_settings))));
    }
}

void CUpdaterDlg::OnMinimize()
{
    showMinimized();
}

void CUpdaterDlg::reject()
{
    OnVote();
}

void CUpdaterDlg::PostQuitMessage(int nExitCode)
{
    if (m_bQuitting)
    {
        return;
    }
    m_bQuitting = true;
    m_nExitCode = nExitCode;
    hide();
    // A run asked to stop no longer reaches the window; the calls it already waits on are handled by the event
    // loop until its thread has ended (OnWorkerFinished).
    m_packWorker.RequestStop();
    m_updateWorker.RequestStop();
    if (!IsWorkerThreadRunning())
    {
        QTimer::singleShot(0, this, &CUpdaterDlg::FinishQuit);
    }
}

void CUpdaterDlg::OnWorkerFinished()
{
    // The run reports nothing more: what it reported last is on the window before the run counts as ended.
    FlushView();
    if (!IsWorkerThreadRunning())
    {
        m_bRunReporting = false;
    }
    if (!m_packWorker.IsRunning())
    {
        m_packWorker.Wait();
    }
    if (!m_updateWorker.IsRunning())
    {
        m_updateWorker.Wait();
    }
    if (m_bQuitting && !IsWorkerThreadRunning())
    {
        FinishQuit();
    }
}

void CUpdaterDlg::FinishQuit()
{
    if (m_bQuitDone || IsWorkerThreadRunning())
    {
        return;
    }
    m_bQuitDone = true;
    m_packWorker.Wait();
    m_updateWorker.Wait();
    emit QuitPosted(m_nExitCode);
}

void CUpdaterDlg::StopWorkersNow()
{
    m_packWorker.RequestStop();
    m_updateWorker.RequestStop();
    if (IsWorkerThreadRunning())
    {
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop,
                [this, &loop]
                {
                    if (!IsWorkerThreadRunning())
                    {
                        loop.quit();
                    }
                });
        poll.start(5);
        loop.exec();
    }
    m_packWorker.Wait();
    m_updateWorker.Wait();
}

void CUpdaterDlg::PostViewReport(const std::function<void()>& fnUnderLock)
{
    bool bPost = false;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        fnUnderLock();
        bPost = !m_bViewPosted;
        m_bViewPosted = true;
    }
    if (bPost)
    {
        QMetaObject::invokeMethod(this, &CUpdaterDlg::OnViewReported, Qt::QueuedConnection);
    }
}

void CUpdaterDlg::OnViewReported()
{
    const qint64 nSince = m_lastViewFlush.isValid() ? m_lastViewFlush.elapsed() : kViewFlushMs;
    if (nSince >= kViewFlushMs)
    {
        FlushView();
    }
    else if (!m_viewTimer.isActive())
    {
        m_viewTimer.start(static_cast<int>(kViewFlushMs - nSince));
    }
}

void CUpdaterDlg::FlushView()
{
    std::vector<CViewEvent> events;
    CBarReport bars[2];
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        events.swap(m_viewEvents);
        for (int i = 0; i < 2; ++i)
        {
            bars[i] = m_viewBars[i];
            m_viewBars[i].bRange = false;
            m_viewBars[i].bPos = false;
        }
        m_bViewPosted = false;
    }
    m_viewTimer.stop();
    m_lastViewFlush.start();

    ApplyBar(Bar::File, bars[0]);
    ApplyBar(Bar::Total, bars[1]);
    // Every line is taken in order; the label shows the latest of them, painted with the window's next paint.
    for (const CViewEvent& event : events)
    {
        switch (event.kind)
        {
        case CViewEvent::EKind::Status:
        {
            const QString strLine =
                QString::fromUtf8(event.strText.data(), static_cast<qsizetype>(event.strText.size()));
            m_status.UpdateText(strLine);
            emit StatusLineTaken(strLine);
            break;
        }
        case CViewEvent::EKind::PlayState:
            m_btnStart.setEnabled(true);
            SetUpButton(m_btnStart, IDB_PLAY_HOT, IDB_PLAY, "Play Now On Varnholt");
            break;
        case CViewEvent::EKind::ErrorDetail:
        {
            auto* pBox = new QMessageBox(QMessageBox::Warning, AppName(), QString::fromStdString(event.strText),
                                         QMessageBox::Ok, this);
            pBox->setAttribute(Qt::WA_DeleteOnClose);
            pBox->open();
            break;
        }
        }
    }
}

void CUpdaterDlg::ApplyBar(Bar bar, const CBarReport& report)
{
    if (report.bRange)
    {
        // The bar counts in int: a larger amount is shifted right until it fits, and every position of this
        // range by the same amount, which keeps the ratio.
        int nShift = 0;
        while ((report.nHigh >> nShift) > static_cast<uint64_t>(INT_MAX))
        {
            ++nShift;
        }
        ShiftOf(bar) = nShift;
        ProgressOf(bar).SetRange32(0, static_cast<int>(report.nHigh >> nShift));
    }
    if (report.bPos)
    {
        const uint64_t nScaled = report.nPos >> ShiftOf(bar);
        ProgressOf(bar).UpdatePos(static_cast<int>(std::min<uint64_t>(nScaled, INT_MAX)));
    }
}

void CUpdaterDlg::SetStatus(const std::string& strText)
{
    PostViewReport([this, &strText] { m_viewEvents.push_back({CViewEvent::EKind::Status, strText}); });
}

void CUpdaterDlg::SetProgressRange(Bar bar, uint64_t nHigh)
{
    PostViewReport(
        [this, bar, nHigh]
        {
            CBarReport& report = m_viewBars[bar == Bar::File ? 0 : 1];
            report.bRange = true;
            report.nHigh = nHigh;
        });
}

void CUpdaterDlg::SetProgressPos(Bar bar, uint64_t nPos)
{
    PostViewReport(
        [this, bar, nPos]
        {
            CBarReport& report = m_viewBars[bar == Bar::File ? 0 : 1];
            report.bPos = true;
            report.nPos = nPos;
        });
}

std::optional<std::string> CUpdaterDlg::GetSelectedMirror()
{
    return MirrorAt(m_mirrors, GetMirrorSelection());
}

std::vector<std::string> CUpdaterDlg::GetOtherMirrors()
{
    return OtherMirrors(m_mirrors, GetMirrorSelection());
}

void CUpdaterDlg::ShowErrorDetail(const std::string& strText)
{
    PostViewReport([this, &strText] { m_viewEvents.push_back({CViewEvent::EKind::ErrorDetail, strText}); });
}

void CUpdaterDlg::ShowPlayState()
{
    PostViewReport([this] { m_viewEvents.push_back({CViewEvent::EKind::PlayState, {}}); });
}

void CUpdaterDlg::paintEvent(QPaintEvent*)
{
    // Composed off screen from the skin and copied in one operation, so a repaint does not flicker.
    m_background.BeginBuffer(this);
    m_background.DrawSkin(0, 0, kWindowSize.width(), kWindowSize.height(), -1, -1);
    QRect rcEmpty;
    m_background.EndBuffer(this, &rcEmpty, nullptr, QPainter::CompositionMode_Source);
}

void CUpdaterDlg::resizeEvent(QResizeEvent* pEvent)
{
    LayoutControls();
    QDialog::resizeEvent(pEvent);
}

void CUpdaterDlg::closeEvent(QCloseEvent* pEvent)
{
    // The window system's close (Alt+F4, the task bar) asks like the Exit button; the window closes itself
    // once a confirmed quit has stopped the run.
    pEvent->ignore();
    if (!m_bQuitting)
    {
        QTimer::singleShot(0, this, &CUpdaterDlg::OnCancel);
    }
}

void CUpdaterDlg::mousePressEvent(QMouseEvent* pEvent)
{
    // The background is the window's caption: a press on any point that no control covers moves the window.
    if (pEvent->button() != Qt::LeftButton)
    {
        QDialog::mousePressEvent(pEvent);
        return;
    }
    if (windowHandle() != nullptr && windowHandle()->startSystemMove())
    {
        pEvent->accept();
        return;
    }
    m_bDragging = true;
    m_ptDragOffset = pEvent->globalPosition().toPoint() - frameGeometry().topLeft();
    pEvent->accept();
}

void CUpdaterDlg::mouseMoveEvent(QMouseEvent* pEvent)
{
    if (m_bDragging && (pEvent->buttons() & Qt::LeftButton))
    {
        move(pEvent->globalPosition().toPoint() - m_ptDragOffset);
        pEvent->accept();
        return;
    }
    QDialog::mouseMoveEvent(pEvent);
}

void CUpdaterDlg::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (m_bDragging && pEvent->button() == Qt::LeftButton)
    {
        m_bDragging = false;
        pEvent->accept();
        return;
    }
    QDialog::mouseReleaseEvent(pEvent);
}
