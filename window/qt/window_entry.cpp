// The entry of the window library: the program loads the library and calls this when it opens the window.
#include "app/window_library.h"
#include "window/qt/updater_app.h"

extern "C" int varnholt_run_window(int argc, char** argv)
{
    return RunGui(argc, argv);
}
