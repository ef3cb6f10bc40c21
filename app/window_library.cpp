#include "app/window_library.h"

#include "app/program_file.h"
#include "app/window_module.h"
#include "update/updater_handover.h"

#include <cstdio>
#include <string>

namespace
{

constexpr const char* kEntry = "varnholt_run_window";

int Refuse(const std::string& strWhy)
{
    std::fprintf(stderr, "ZentorUpdate: cannot load the window: %s\n", strWhy.c_str());
    return 2; // the status of unusable switches or settings
}

} // namespace

int RunWindowLibrary(int argc, char** argv)
{
    std::string strProgram;
    std::string strError;
    if (!OwnProgramFile(strProgram, strError))
    {
        return Refuse("the program's own folder is unknown: " + strError);
    }
    // A new updater that waits to take the old one's place loads the new library waiting beside it.
    const std::optional<CHandover>& handover = ProgramHandover();
    const std::string strLibrary =
        handover && !handover->strLibrary.empty() ? handover->strLibrary : VARNHOLT_WINDOW_LIBRARY_FILE;
    const RunWindowFunction pRun = LoadWindowEntry(strProgram, strLibrary.c_str(), kEntry, strError);
    if (pRun == nullptr)
    {
        return Refuse(strError);
    }
    ReleaseOwnConsole();
    return pRun(argc, argv);
}
