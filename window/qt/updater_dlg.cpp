#include "window/qt/updater_dlg.h"

#include "app/console_main.h"
#include "app/game_launcher.h"
#include "app/run_start.h"
#include "browser/browser_external.h"
#include "controls/qt/skin_resources.h"
#include "controls/qt/system_cursor.h"
#include "update/files/program_name.h"
#include "window/qt/qt_layout.h"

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

// The caption of the window's message boxes: the running executable's name.
QString AppName()
{
    return QString::fromUtf8(ApplicationName());
}

} // namespace

CUpdaterDlg::CUpdaterDlg(std::vector<std::string> arguments, CSettings settings, CBrowserExternal* pExternal,
                         QWidget* pParent)
    : QDialog(pParent), m_pExternal(pExternal),
      m_launchGame([](std::string* pError) { return LaunchGameClient(pError); }),
      m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_core(std::move(arguments), std::move(settings),
             {// Queued: the window's members are touched on its own thread only. An event still queued for a
              // destroyed window is dropped with it.
              [this] { QMetaObject::invokeMethod(this, &CUpdaterDlg::OnViewReported, Qt::QueuedConnection); },
              [this] { QMetaObject::invokeMethod(this, &CUpdaterDlg::OnWorkerFinished, Qt::QueuedConnection); }})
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

    m_viewTimer.setSingleShot(true);
    connect(&m_viewTimer, &QTimer::timeout, this, &CUpdaterDlg::FlushView);
}

CUpdaterDlg::~CUpdaterDlg()
{
    StopWorkersNow();
}

QRect CUpdaterDlg::DialogUnitsToPixels(const QRect& rcDialogUnits)
{
    return ::DialogUnitsToPixels(rcDialogUnits, kDialogBaseUnitX, kDialogBaseUnitY);
}

QRect CUpdaterDlg::DialogUnitsToPixels(const QRect& rcDialogUnits, int nBaseX, int nBaseY)
{
    return ::DialogUnitsToPixels(rcDialogUnits, nBaseX, nBaseY);
}

void CUpdaterDlg::Create()
{
    OnInitDialog();
    // The player sees the window with its mirror list filled in; until then events are handled as usual.
    if (!m_core.IsMirrorListLoaded())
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
                m_core.SetMirrorSelection(nIndex);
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
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    m_core.ParseCommandLine();

    SetUpSkin();
    LayoutControls();

    // A drop-down list in file order: not editable, not sorted.
    m_mirrorCombo.setEditable(false);
    m_mirrorCombo.setInsertPolicy(QComboBox::InsertAtBottom);
    m_mirrorCombo.setGeometry(kMirrorComboSlotRect.x, kMirrorComboSlotRect.y, kMirrorComboSlotRect.cx,
                              m_mirrorCombo.sizeHint().height());

    if (m_pExternal != nullptr)
    {
        m_browser.SetExternal(*m_pExternal);
    }
    m_browser.page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    m_browser.Navigate(NewsUrl(m_core.Settings()));

    LoadMirrorList();
    return true;
}

void CUpdaterDlg::SetUpSkin()
{
    m_background.LoadSkin(IDB_BACKGROUND);
    setFixedSize(kQtWindowSize);

    SetUpProgress(m_progressFile);
    SetUpProgress(m_progressTotal);
    m_status.SetBackground(&m_background, kStatusSkinOffset.x, kStatusSkinOffset.y);

    SetUpButton(m_btnClose, kCloseButtonSkin);
    SetUpButton(m_btnMinimize, kMinimizeButtonSkin);
    SetUpButton(m_btnStart, kStartButtonSkin);
    SetUpButton(m_btnVote, kVoteButtonSkin);
    SetUpButton(m_btnExit, kExitButtonSkin);
    // The news panel is a view without a border of its own: nothing to remove.
}

void CUpdaterDlg::SetUpProgress(CSkinProgressCtrl& progress)
{
    progress.SetTrackColor(QtColor(kBarTrackColor));
    progress.SetFillColor(QtColor(kBarFillColor));
    progress.SetRange(0, 100);
    progress.SetPos(0);
    progress.ShowLabel(false);
}

void CUpdaterDlg::SetUpButton(CSkinButton& button, const CButtonSkin& skin)
{
    const QColor crTransparent = QtColor(kTransparentColor);
    button.SetImages(skin.nIDHot, crTransparent, skin.nIDNormal, crTransparent);
    button.SetPressShift(0, false);
    button.SetHoverFrame(false, false);
    button.SetImageAlign(0, false);
    button.FitToImage();
    button.SetToolTip(skin.pszToolTip, true);
    button.SetHoverCursor(IDC_HAND, false);
}

void CUpdaterDlg::LayoutControls()
{
    if (!m_bAttached)
    {
        return;
    }
    m_btnMinimize.setGeometry(kQtMinimizeButtonRect);
    m_btnClose.setGeometry(kQtCloseButtonRect);
    m_btnStart.setGeometry(kQtStartButtonRect);
    m_btnVote.setGeometry(kQtVoteButtonRect);
    m_btnExit.setGeometry(kQtExitButtonRect);
    m_progressFile.setGeometry(kQtFileBarRect);
    m_progressTotal.setGeometry(kQtTotalBarRect);
    m_browser.setGeometry(QtRect(NewsPanelRect(m_bNewsShown)));
    m_status.setGeometry(kQtStatusLineRect);
}

void CUpdaterDlg::LoadMirrorList()
{
    m_core.LoadMirrorList(
        [this](MirrorListResult result)
        {
            // Queued: the window's members are touched on its own thread only. The core joins the fetch's thread
            // before the window goes, and an event still queued for a destroyed window is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, result = std::move(result)] { FillMirrorList(result); }, Qt::QueuedConnection);
        });
}

void CUpdaterDlg::FillMirrorList(const MirrorListResult& result)
{
    const CWindowCore::CMirrorItems items = m_core.FillMirrorList(result);
    for (const std::string& strDescription : items.descriptions)
    {
        m_mirrorCombo.addItem(QString::fromUtf8(strDescription.c_str()));
    }
    for (int i = 0; i < m_mirrorCombo.count(); ++i)
    {
        m_mirrorCombo.setItemData(i, m_mirrorCombo.itemText(i), Qt::ToolTipRole);
    }
    if (result.bFetched || items.nSelection >= 0)
    {
        m_mirrorCombo.setCurrentIndex(items.nSelection);
    }
    // The selector's own index from now on (none selected stays none).
    m_core.SetMirrorSelection(m_mirrorCombo.currentIndex());
    FitMirrorSelector();
    // The drop-down list's height from the template, in whole rows.
    const int nDropHeight = ::DialogUnitsToPixels(kMirrorComboTemplateRect).cy;
    const int nRowHeight =
        m_mirrorCombo.count() > 0 ? m_mirrorCombo.view()->sizeHintForRow(0) : m_mirrorCombo.fontMetrics().height();
    m_mirrorCombo.setMaxVisibleItems(std::max(1, nDropHeight / std::max(1, nRowHeight)));
    emit MirrorListLoaded();
    // The player pressed Start in the updater that handed this one the run.
    if (m_core.TakeStartAtOnce())
    {
        OnOK();
    }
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
    if (m_core.IsQuitting())
    {
        return;
    }
    m_btnStart.setEnabled(false);
    if (m_core.Start() == CWindowCore::EStart::Play)
    {
        LaunchGame();
        PostQuitMessage(0);
    }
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
    if (!m_core.BeginQuitQuestion())
    {
        return;
    }
    QMessageBox box(QMessageBox::Question, AppName(), QString::fromLatin1(kQuitQuestion),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    const int nAnswer = box.exec();
    if (m_core.EndQuitQuestion(nAnswer == QMessageBox::Ok))
    {
        PostQuitMessage(0);
    }
}

void CUpdaterDlg::OnVote()
{
    if (m_openUrl)
    {
        m_openUrl(QUrl(QString::fromStdString(VoteUrl(m_core.Settings()))));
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
    if (!m_core.Quit(nExitCode))
    {
        return;
    }
    hide();
    // The calls the stopped run already made are handled by the event loop until its thread has ended
    // (OnWorkerFinished).
    if (!IsWorkerThreadRunning())
    {
        QTimer::singleShot(0, this, &CUpdaterDlg::FinishQuit);
    }
}

void CUpdaterDlg::OnWorkerFinished()
{
    // The run reports nothing more: what it reported last is on the window before the run counts as ended.
    FlushView();
    m_core.OnWorkerFinished();
    if (m_core.HandedOver())
    {
        // The new updater runs the update in its own window.
        PostQuitMessage(0);
        return;
    }
    FinishQuit();
}

void CUpdaterDlg::FinishQuit()
{
    if (const std::optional<int> nExitCode = m_core.FinishQuit())
    {
        emit QuitPosted(*nExitCode);
    }
}

void CUpdaterDlg::StopWorkersNow()
{
    m_core.RequestStop();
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
    m_core.JoinWorkers();
}

void CUpdaterDlg::OnViewReported()
{
    const auto due = m_core.ReportsDueIn(CWindowCore::Clock::now());
    if (due <= CWindowCore::Clock::duration::zero())
    {
        FlushView();
    }
    else if (!m_viewTimer.isActive())
    {
        m_viewTimer.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due).count()));
    }
}

void CUpdaterDlg::FlushView()
{
    m_viewTimer.stop();
    const CWindowCore::CReports reports = m_core.TakeReports();
    for (const Bar bar : {Bar::File, Bar::Total})
    {
        if (reports.Of(bar).nHigh)
        {
            ProgressOf(bar).SetRange32(0, *reports.Of(bar).nHigh);
        }
        if (reports.Of(bar).nPos)
        {
            ProgressOf(bar).UpdatePos(*reports.Of(bar).nPos);
        }
    }
    if (reports.strFigures)
    {
        // The bytes, the speed and the time left, where the bars are.
        const QString strFigures = QString::fromUtf8(reports.strFigures->c_str());
        m_progressFile.setToolTip(strFigures);
        m_progressTotal.setToolTip(strFigures);
    }
    // Every line is taken in order; the label shows the latest of them, painted with the window's next paint.
    for (const CViewMailbox::CEvent& event : reports.events)
    {
        switch (event.kind)
        {
        case CViewMailbox::CEvent::EKind::Status:
        {
            const QString strLine =
                QString::fromUtf8(event.strText.data(), static_cast<qsizetype>(event.strText.size()));
            m_status.UpdateText(strLine);
            emit StatusLineTaken(strLine);
            break;
        }
        case CViewMailbox::CEvent::EKind::PlayState:
            m_btnStart.setEnabled(true);
            SetUpButton(m_btnStart, kPlayButtonSkin);
            break;
        case CViewMailbox::CEvent::EKind::ErrorDetail:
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

void CUpdaterDlg::SetStatus(const std::string& strText)
{
    m_core.SetStatus(strText);
}

void CUpdaterDlg::SetProgressRange(Bar bar, uint64_t nHigh)
{
    m_core.SetProgressRange(bar, nHigh);
}

void CUpdaterDlg::SetProgressPos(Bar bar, uint64_t nPos)
{
    m_core.SetProgressPos(bar, nPos);
}

void CUpdaterDlg::SetTransferCounts(const CTransferCounts& counts)
{
    m_core.SetTransferCounts(counts);
}

std::optional<std::string> CUpdaterDlg::GetSelectedMirror()
{
    return m_core.GetSelectedMirror();
}

std::stop_token CUpdaterDlg::SelectionChange()
{
    return m_core.SelectionChange();
}

std::vector<std::string> CUpdaterDlg::GetOtherMirrors()
{
    return m_core.GetOtherMirrors();
}

void CUpdaterDlg::ShowErrorDetail(const std::string& strText)
{
    m_core.ShowErrorDetail(strText);
}

void CUpdaterDlg::ShowPlayState()
{
    m_core.ShowPlayState();
}

void CUpdaterDlg::paintEvent(QPaintEvent*)
{
    // Composed off screen from the skin and copied in one operation, so a repaint does not flicker.
    m_background.BeginBuffer(this);
    m_background.DrawSkin(0, 0, kWindowSize.cx, kWindowSize.cy, -1, -1);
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
    if (!m_core.IsQuitting())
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
