#include "app/window_library.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{

using RunWindowFunction = int (*)(int, char**);

constexpr const char* kEntry = "varnholt_run_window";

int Refuse(const std::string& strWhy)
{
    std::fprintf(stderr, "ZentorUpdate: cannot load the window: %s\n", strWhy.c_str());
    return 2; // the status of unusable switches or settings
}

// What dlerror says (it names the library), or what was asked for when it says nothing.
std::string LoadError(const std::string& strAsked)
{
    const char* pszError = ::dlerror();
    return pszError != nullptr ? pszError : strAsked;
}

} // namespace

int RunWindowLibrary(int argc, char** argv)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute())
    {
        return Refuse("the program's own folder is unknown: " + error.message());
    }
    const std::filesystem::path library = program.parent_path() / VARNHOLT_WINDOW_LIBRARY_FILE;
    // Bound now: a library that does not fit this program is refused here, before anything runs. The handle
    // stays open for the life of the process.
    void* pLibrary = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr)
    {
        return Refuse(LoadError(library.string()));
    }
    const auto pRun = reinterpret_cast<RunWindowFunction>(::dlsym(pLibrary, kEntry));
    if (pRun == nullptr)
    {
        return Refuse(LoadError(library.string() + ": " + kEntry));
    }
    return pRun(argc, argv);
}
