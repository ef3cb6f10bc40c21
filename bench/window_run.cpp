// One update run through the real main window, for bench/window.sh: opens the window on an update server (its
// mirror list and news page), presses Start, and ends once the window shows the run's last line. Prints the
// seconds from Start to then on standard output; exit status 0 when the run ended with the closing line.
//
//   window_run SERVER [ARGUMENTS...]    in the install folder; ARGUMENTS go to the window as its switches
#include "app/settings.h"
#include "browser/browser_external.h"
#include "browser/qt/web_engine_environment.h"
#include "window/qt/updater_dlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: window_run SERVER [ARGUMENTS...]\n");
        return 2;
    }
    std::vector<std::string> arguments = {"ZentorUpdate"};
    arguments.insert(arguments.end(), argv + 2, argv + argc);

    PrepareWebEngineEnvironment();
    CBrowserExternal external;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    CSettings settings;
    settings.strUpdateServer = argv[1];
    settings.strVoteHost = "vote.invalid";
    settings.strVoteId = "0";
    CUpdaterDlg dlg(arguments, settings, &external);
    dlg.Create();
    if (dlg.MirrorCombo().currentIndex() < 0)
    {
        std::fprintf(stderr, "window_run: no mirror from %s\n", argv[1]);
        return 1;
    }

    QElapsedTimer timer;
    int nExit = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app,
                     [&]
                     {
                         if (dlg.IsWorkerRunning())
                         {
                             return;
                         }
                         const double dSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
                         poll.stop();
                         const std::string strLast = dlg.StatusLabel().GetText().toStdString();
                         nExit = strLast == "All files have been updated, hope you have fun." ? 0 : 1;
                         std::printf("%.6f\n", dSeconds);
                         if (nExit != 0)
                         {
                             std::fprintf(stderr, "window_run: the run ended with \"%s\"\n", strLast.c_str());
                         }
                         QCoreApplication::exit(nExit);
                     });
    QTimer::singleShot(0, &app,
                       [&]
                       {
                           timer.start();
                           dlg.StartButton().click();
                           poll.start(5);
                       });
    QApplication::exec();
    return nExit;
}
