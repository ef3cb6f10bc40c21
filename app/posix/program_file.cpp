#include "app/program_file.h"

#include <filesystem>
#include <system_error>

bool OwnProgramFile(std::string& strPath, std::string& strError)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute())
    {
        strError = error ? error.message() : "not an absolute path: " + program.string();
        return false;
    }
    strPath = program.string();
    return true;
}
