#pragma once

#include <memory>

class CBrowserExternal;

// The windowed program: runs the main window until it quits and returns the exit status. Built only with the
// window (VARNHOLT_HAVE_GUI); declared without Qt so the entry point needs none.
int RunGui(int argc, char** argv);

// The application object: owns the news page's scripting object for the whole run and runs the main window.
class CUpdaterApp
{
public:
    CUpdaterApp();
    virtual ~CUpdaterApp();
    CUpdaterApp(const CUpdaterApp&) = delete;
    CUpdaterApp& operator=(const CUpdaterApp&) = delete;

    // Prepares the web engine, creates the Qt application, reads the settings and runs the main window until
    // it quits. The exit status: 0 after a quit, 2 when a setting is unusable. Main thread, once.
    int InitInstance(int argc, char** argv);

    std::unique_ptr<CBrowserExternal> m_pExternal;
};
