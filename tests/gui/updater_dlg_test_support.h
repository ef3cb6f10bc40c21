#pragma once

// The main window under test: a dialog on an update server served by a real nginx, with the vote page
// opener and the quit recorded, and a driver that answers the next message box.
#include "app/settings.h"
#include "browser/browser_external.h"
#include "support/event_wait.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "window/qt/updater_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dlg_test
{

// Generous: the web engine starts its helper process on first use, and runs may share the machine.
constexpr int kTimeoutMs = 60000;

constexpr const char* kNewsPath = "varnholt/updates/news/news.html";
constexpr const char* kMirrorPath = "varnholt/updates/mirror.dat";

const char* const kNewsHtml = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>news</title>"
                              "<style>body{margin:0;padding:14px 18px;background:#15130f;color:#e8dcc0;"
                              "font:13px/1.45 serif}h1{margin:0 0 8px;font-size:19px;color:#f0c060}"
                              ".item{border-left:3px solid #a07030;padding:2px 0 2px 10px;margin:10px 0}</style>"
                              "</head><body><h1>Varnholt News</h1>"
                              "<div class='item'>The mirror is up. Press <b>Start</b> to bring your client up to "
                              "date.</div><div class='item'>New world map and sounds: every changed file travels "
                              "as its own small archive.</div></body></html>";

// The text of a script's result in the news panel's page; empty on timeout.
inline std::string RunScript(CWebBrowser2& browser, const QString& strScript)
{
    QString strResult;
    bool bDone = false;
    browser.page()->runJavaScript(strScript,
                                  [&](const QVariant& value)
                                  {
                                      strResult = value.toString();
                                      bDone = true;
                                  });
    WaitFor([&] { return bDone; });
    return strResult.toStdString();
}

// What a message box showed.
struct CBoxSeen
{
    bool bSeen = false;
    QString strTitle;
    QString strText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next modal message box with one of its buttons and records what it showed. Stops looking when
// destroyed.
class CBoxAnswerer
{
public:
    explicit CBoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this]
                         {
                             auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             if (pBox == nullptr || !pBox->isVisible())
                             {
                                 return;
                             }
                             m_timer.stop();
                             m_seen.bSeen = true;
                             m_seen.strTitle = pBox->windowTitle();
                             m_seen.strText = pBox->text();
                             m_seen.icon = pBox->icon();
                             m_seen.buttons = pBox->standardButtons();
                             if (QAbstractButton* pButton = pBox->button(m_answer))
                             {
                                 pButton->click();
                             }
                             else
                             {
                                 pBox->reject();
                             }
                         });
        m_timer.start();
    }

    const CBoxSeen& Seen() const { return m_seen; }

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    CBoxSeen m_seen;
};

// A folder served by nginx as the update server: mirror.dat and the news page below www/, mirrors in
// www/<name>/.
class CUpdateServer
{
public:
    CUpdateServer() { WriteFile(m_temp / "www" / kNewsPath, kNewsHtml); }

    std::filesystem::path Www() const { return m_temp / "www"; }
    std::filesystem::path Temp() const { return m_temp.Path(); }

    // Starts nginx on the folder as it is now (files may still be added later).
    bool Start()
    {
        m_server = std::make_unique<NginxServer>(Www());
        return m_server->IsRunning();
    }
    std::string Host() const { return m_server->Host(); }
    NginxServer& Server() { return *m_server; }

    void SetMirrorList(const std::string& strText) { WriteFile(Www() / kMirrorPath, strText); }

private:
    TempDir m_temp;
    std::unique_ptr<NginxServer> m_server;
};

// Settings naming strUpdateServer and a fixed vote page.
inline CSettings TestSettings(const std::string& strUpdateServer)
{
    CSettings settings;
    settings.strUpdateServer = strUpdateServer;
    settings.strVoteHost = "vote.example";
    settings.strVoteId = "4711";
    return settings;
}

constexpr const char* kTestVoteUrl = "http://vote.example/kelvorn/vote.php?id=4711";

// A dialog with its vote page openings, game launches and quit recorded. The launcher is the real one unless
// replaced.
struct CDlgUnderTest
{
    CDlgUnderTest(std::vector<std::string> arguments, const CSettings& settings)
    {
        dlg = std::make_unique<CUpdaterDlg>(std::move(arguments), settings, &external);
        dlg->SetUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        QObject::connect(dlg.get(), &CUpdaterDlg::QuitPosted, [this](int nExitCode) { quitCode = nExitCode; });
    }

    // Replaces the game launcher by one that only counts, answering bLaunched.
    void FakeLauncher(bool bLaunched)
    {
        dlg->SetGameLauncher(
            [this, bLaunched](std::string*)
            {
                ++nLaunches;
                return bLaunched;
            });
    }

    bool WaitForNews()
    {
        return WaitFor([this] { return dlg->IsNewsShown(); });
    }
    bool WaitForRunEnd()
    {
        return WaitFor([this] { return !dlg->IsWorkerRunning(); });
    }

    CBrowserExternal external;
    std::unique_ptr<CUpdaterDlg> dlg;
    std::vector<QUrl> opened;
    std::optional<int> quitCode;
    int nLaunches = 0;
};

} // namespace dlg_test
