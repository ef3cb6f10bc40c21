#include "app/window_module.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace
{

// What dlerror says (it names the library), or what was asked for when it says nothing.
std::string LoadError(const std::string& strAsked)
{
    const char* pszError = ::dlerror();
    return pszError != nullptr ? pszError : strAsked;
}

bool IsSet(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0';
}

} // namespace

bool HasDisplay()
{
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

RunWindowFunction LoadWindowEntry(const std::string& strBeside, const char* pszFileName, const char* pszEntry,
                                  std::string& strError)
{
    const std::string strLibrary = (std::filesystem::path(strBeside).parent_path() / pszFileName).string();
    // A path with a slash is opened as it is: dlopen searches no folder for it.
    void* pLibrary = ::dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr)
    {
        strError = LoadError(strLibrary);
        return nullptr;
    }
    const auto pRun = reinterpret_cast<RunWindowFunction>(::dlsym(pLibrary, pszEntry));
    if (pRun == nullptr)
    {
        strError = LoadError(strLibrary + ": " + pszEntry);
    }
    return pRun;
}

void ReleaseOwnConsole() {}
