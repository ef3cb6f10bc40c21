// ZentorUpdate: the window, or with -console the same run without one.
#include "app/command_line.h"
#include "app/console_main.h"

#include <cstdio>
#include <string>

#ifdef VARNHOLT_HAVE_GUI
#include "app/updater_app.h"
#endif

int main(int argc, char** argv)
{
    const std::string strArguments = JoinArguments(argc, argv);
    const CCommandLine cmdLine(strArguments.c_str(), false);
    if (cmdLine.HasSwitch("console"))
    {
        return RunConsole(argc, argv);
    }
#ifdef VARNHOLT_HAVE_GUI
    return RunGui(argc, argv);
#else
    std::fprintf(stderr, "ZentorUpdate: built without the window; running in the console\n");
    return RunConsole(argc, argv);
#endif
}
