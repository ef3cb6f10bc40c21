/*
 * Starts the windowed updater: RunGui puts a CUpdaterApp on the stack, and InitInstance takes the
 * run from the raw arguments to the exit status. The checks come in order, first the folder lock,
 * then the settings, then the mirror switch, and the window is built once they have passed. A
 * refused check shows its reason in a message box and returns 1 for the lock or 2 for the other
 * two.
 */
#include "app/updater_app.h"

#include "app/command_line.h"
#include "app/console_main.h"
#include "app/folder_guard.h"
#include "app/settings.h"
#include "app/updater_dlg.h"
#include "browser/browser_external.h"
#include "browser/web_engine_environment.h"
#include "update/files/program_files.h"
#include "update/files/program_name.h"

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
    m_pExternal = std::make_unique<CBrowserExternal>();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLocal8Bit(ApplicationName()));
    // The process ends by the window's quit, not because its window was hidden or closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything is read or written: a second updater in this folder leaves it alone.
    if (const std::optional<std::string> refused = LockCurrentFolder())
    {
        std::fprintf(stderr, "%s\n", refused->c_str());
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromLocal8Bit(*refused),
                        QMessageBox::Ok);
        // Runs an event loop of its own, so the box works before QApplication::exec() is reached.
        box.exec();
        return 1;
    }

    const CCommandLine cmdLine(strArguments.c_str(), false);
    CSettings settings;
    std::string strError;
    if (!LoadSettings(kSettingsFileName, cmdLine, settings, strError))
    {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromLocal8Bit(strError),
                        QMessageBox::Ok);
        box.exec();
        return 2;
    }

    std::optional<int> nMirror;
    std::string strMirrorHost;
    // Checked here so that a bad switch ends with status 2 before a window opens; the dialog gets
    // the arguments themselves, not these results.
    if (!ParseMirrorSwitch(cmdLine, nMirror, strMirrorHost, strError))
    {
        std::fprintf(stderr, "%s\n", strError.c_str());
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromLocal8Bit(strError),
                        QMessageBox::Ok);
        box.exec();
        return 2;
    }

    // The dialog gets a plain pointer: m_pExternal is a member, so its object outlives this local.
    CUpdaterDlg dlg(arguments, settings, m_pExternal.get());
    // The code sent with QuitPosted becomes the return value of exec() below, and so of RunGui.
    QObject::connect(&dlg, &CUpdaterDlg::QuitPosted, &app, [](int nExitCode) { QCoreApplication::exit(nExitCode); });
    dlg.Create();
    return QApplication::exec();
}

int RunGui(int argc, char** argv)
{
    CUpdaterApp theApp;
    return theApp.InitInstance(argc, argv);
}
