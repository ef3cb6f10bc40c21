#pragma once

#include <memory>

class CBrowserExternal;

// The windowed program on Windows: runs the main window until it quits and returns the exit status.
int RunGui(int argc, char** argv);

// The application object: owns the news page's scripting object for the whole run and runs the main window
// modally.
class CUpdaterApp
{
public:
    CUpdaterApp();
    virtual ~CUpdaterApp();
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // Takes the folder, reads the settings, sets up OLE and the common controls and runs the main window until a
    // quit message ends its loop. The exit status: the quit's, 1 when another updater holds the folder, 2 when a
    // setting is unusable. Main thread, once; argv UTF-8.
    int InitInstance(int argc, char** argv);

    std::unique_ptr<CBrowserExternal> m_pExternal;
};
