/*
 * Runs the windowed program from the raw arguments to the exit status. InitInstance sets up the
 * web engine and Qt, lets StartRun and ParseMirrorSwitch refuse the run with a message box, and
 * otherwise builds the window and stays in the event loop until the window's QuitPosted ends it.
 */
#include "window/qt/updater_app.h"

#include "app/command_line.h"
#include "app/console_main.h"
#include "app/run_start.h"
#include "browser/browser_external.h"
#include "browser/qt/web_engine_environment.h"
#include "update/files/program_name.h"
#include "window/qt/updater_dlg.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

CUpdaterApp::CUpdaterApp() = default;

CUpdaterApp::~CUpdaterApp() = default;

int CUpdaterApp::InitInstance(int argc, char** argv)
{
    // Copied first: QApplication takes the options it knows out of argv.
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::string strArguments = JoinArguments(argc, argv);

    PrepareWebEngineEnvironment();
    // The window gets this as a plain pointer; as a member it outlives dlg, which is a local of
    // this method.
    m_pExternal = std::make_unique<CBrowserExternal>();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(ApplicationName()));
    // The process ends by the window's quit, not because its window was hidden or closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything is read or written: a second updater in this folder leaves it alone.
    const CCommandLine cmdLine(strArguments.c_str(), false);
    CRunOptions run;
    if (const std::optional<CStartRefusal> refused = StartRun(cmdLine, run))
    {
        // Only a busy folder is also reported on stderr here; the message box appears for every
        // refusal.
        if (refused->eReason == CStartRefusal::EReason::FolderBusy)
        {
            std::fprintf(stderr, "%s\n", refused->strLine.c_str());
        }
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromUtf8(refused->strLine),
                        QMessageBox::Ok);
        box.exec();
        return refused->ExitStatus();
    }

    // Parsed here only so that a bad switch stops the run with status 2 before the window exists;
    // the window is handed the raw arguments, not these results.
    std::optional<int> nMirror;
    std::string strMirrorHost;
    std::string strError;
    if (!ParseMirrorSwitch(cmdLine, nMirror, strMirrorHost, strError))
    {
        std::fprintf(stderr, "%s\n", strError.c_str());
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromUtf8(strError),
                        QMessageBox::Ok);
        box.exec();
        return 2;
    }

    CUpdaterDlg dlg(arguments, run.settings, m_pExternal.get());
    // Connected before Create, which may already run an event loop while the mirror list loads.
    QObject::connect(&dlg, &CUpdaterDlg::QuitPosted, &app, [](int nExitCode) { QCoreApplication::exit(nExitCode); });
    dlg.Create();
    return QApplication::exec();
}

int RunGui(int argc, char** argv)
{
    CUpdaterApp theApp;
    return theApp.InitInstance(argc, argv);
}
