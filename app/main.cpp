// ZentorUpdate: the window, or with -console the same run without one.
#include "app/command_line.h"
#include "app/console_main.h"
#include "app/program_arguments.h"
#include "update/updater_handover.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/console_stream.h"

#if defined(VARNHOLT_HAVE_WIN32_WINDOW)
#include "window/win32/updater_app.h"
#elif defined(VARNHOLT_HAVE_GUI)
#include "app/folder_guard.h"
#include "app/run_start.h"
#include "app/window_library.h"
#include "app/window_module.h"
#endif

int main(int nArgs, char** ppArgs)
{
    // A new updater the one before handed its run to takes the folder's lock over before anything else: read
    // first, before any thread runs, and taken out of the environment.
    if (ProgramHandover())
    {
        std::string strError;
        if (!TakeOverFolderLock(strError))
        {
            std::fprintf(stderr, "ZentorUpdate: %s\n", strError.c_str());
            return 1;
        }
    }
    // UTF-8 from here on, whatever the system hands main.
    std::vector<std::string> args = ProgramArguments(nArgs, ppArgs);
    std::vector<char*> argvUtf8;
    for (std::string& strArg : args)
    {
        argvUtf8.push_back(strArg.data());
    }
    argvUtf8.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    char** argv = argvUtf8.data();

    const std::string strArguments = JoinArguments(argc, argv);
    const CCommandLine cmdLine(strArguments.c_str(), false);
    // The usage is printed with or without a display; RunConsole also refuses switches that cannot be used.
    if (cmdLine.HasSwitch("console") || IsHelpAsked(cmdLine))
    {
        // A run started as a console one gets a console even from the desktop; the usage only where there is one.
        AttachParentConsole(cmdLine.HasSwitch("console"));
        return RunConsole(argc, argv);
    }
#if defined(VARNHOLT_HAVE_WIN32_WINDOW)
    // The window is part of this program.
    return RunGui(argc, argv);
#elif defined(VARNHOLT_HAVE_GUI)
    // Without a display (and without a platform chosen explicitly) the window cannot open. Start in the window
    // is a person's decision; only -console starts a run at once, so refuse before anything is touched.
    if (!HasDisplay())
    {
        std::fprintf(stderr, "ZentorUpdate: no display for the window; -console runs without one\n");
        return 2; // the status of unusable switches
    }
    // The library must be of this program's build: what a kill left of a swap of the two is settled before it is
    // loaded. A folder another updater holds is left alone; the window says so.
    if (!LockCurrentFolder())
    {
        SettleUpdaterSwap();
    }
    // Qt and the web engine are loaded here, with the window library, and only here.
    return RunWindowLibrary(argc, argv);
#else
    std::fprintf(stderr, "ZentorUpdate: built without the window; -console runs without one\n");
    return 2;
#endif
}
