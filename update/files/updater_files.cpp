#include "update/files/updater_files.h"

#include "update/files/name_fold.h"

bool IsUpdaterProgramName(std::string_view name)
{
    for (const char* pszName : {kWindowsUpdaterName, kLinuxUpdaterName, kLinuxWindowLibraryName})
    {
        if (IsUpdaterFileName(name, pszName))
        {
            return true;
        }
    }
    return false;
}

bool IsUpdaterFileName(std::string_view name, std::string_view updaterName)
{
    // A name with a folder in it is never one of the top folder's.
    return name.find_first_of("\\/") == std::string_view::npos && HasWindowsNameKey(name, WindowsNameKey(updaterName));
}
