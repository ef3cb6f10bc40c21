// ZentorUpdate: the window, or with -console the same run without one.
#include "app/command_line.h"
#include "app/console_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef VARNHOLT_HAVE_GUI
#include "app/window_library.h"
#endif

int main(int argc, char** argv)
{
    const std::string strArguments = JoinArguments(argc, argv);
    const CCommandLine cmdLine(strArguments.c_str(), false);
    // The usage is printed with or without a display; RunConsole also refuses switches that cannot be used.
    if (cmdLine.HasSwitch("console") || IsHelpAsked(cmdLine))
    {
        return RunConsole(argc, argv);
    }
#ifdef VARNHOLT_HAVE_GUI
    // Without a display (and without a platform chosen explicitly) the window cannot open. Start in the window
    // is a person's decision; only -console starts a run at once, so refuse before anything is touched.
    const char* pszPlatform = std::getenv("QT_QPA_PLATFORM");
    const char* pszDisplay = std::getenv("DISPLAY");
    const char* pszWayland = std::getenv("WAYLAND_DISPLAY");
    const bool bHasDisplay = (pszDisplay != nullptr && *pszDisplay != '\0') ||
                             (pszWayland != nullptr && *pszWayland != '\0') ||
                             (pszPlatform != nullptr && *pszPlatform != '\0');
    if (!bHasDisplay)
    {
        std::fprintf(stderr, "ZentorUpdate: no display for the window; -console runs without one\n");
        return 2; // the status of unusable switches
    }
    // Qt and the web engine are loaded here, with the window library, and only here.
    return RunWindowLibrary(argc, argv);
#else
    std::fprintf(stderr, "ZentorUpdate: built without the window; -console runs without one\n");
    return 2;
#endif
}
