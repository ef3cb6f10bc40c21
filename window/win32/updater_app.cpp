#include "window/win32/updater_app.h"

#include "app/command_line.h"
#include "app/console_main.h"
#include "app/run_start.h"
#include "app/win32/win32_text.h"
#include "browser/browser_external.h"
#include "update/files/program_name.h"
#include "window/win32/updater_dlg.h"

#include "browser/win32/browser_occ_manager.h"

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace
{

// A line for the player before the window opens: a message box, and standard error where there is one.
int Refuse(const std::string& strLine, int nExitStatus)
{
    std::fprintf(stderr, "%s\n", strLine.c_str());
    std::fflush(stderr);
    ::MessageBoxW(nullptr, WideFromUtf8(strLine).c_str(), WideFromUtf8(ApplicationName()).c_str(),
                  MB_OK | MB_ICONERROR);
    return nExitStatus;
}

} // namespace

CUpdaterApp::CUpdaterApp() = default;

CUpdaterApp::~CUpdaterApp() = default;

int CUpdaterApp::InitInstance(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    const std::string strArguments = JoinArguments(argc, argv);

    // Before anything is read or written: a second updater in this folder leaves it alone.
    const CCommandLine cmdLine(strArguments.c_str(), false);
    CRunOptions run;
    if (const std::optional<CStartRefusal> refused = StartRun(cmdLine, run))
    {
        return Refuse(refused->strLine, refused->ExitStatus());
    }
    std::optional<int> nMirror;
    std::string strMirrorHost;
    std::string strError;
    if (!ParseMirrorSwitch(cmdLine, nMirror, strMirrorHost, strError))
    {
        return Refuse(strError, 2);
    }

    m_pExternal = std::make_unique<CBrowserExternal>();
    // The news panel's control is placed in-place and takes drag and drop: OLE on this thread, before any window.
    const bool bOle = SUCCEEDED(::OleInitialize(nullptr));
    CBrowserOccManager occManager;
    CBrowserOccManager::Install(&occManager);
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);

    int nExitStatus = 0;
    {
        CUpdaterDlg dlg(arguments, run.settings, m_pExternal.get());
        nExitStatus = dlg.DoModal();
        if (nExitStatus == -1)
        {
            nExitStatus = Refuse("the window cannot be made: " + SystemErrorText(::GetLastError()), 2);
        }
    }
    CBrowserOccManager::Install(nullptr);
    if (bOle)
    {
        ::OleUninitialize();
    }
    return nExitStatus;
}

int RunGui(int argc, char** argv)
{
    CUpdaterApp theApp;
    return theApp.InitInstance(argc, argv);
}
