#include "app/program_file.h"

#include "update/files/native_fs.h"

#include <cerrno>
#include <cstring>

bool OwnProgramFile(std::string& strPath, std::string& strError)
{
    const std::filesystem::path program = OwnProgramPath();
    if (program.empty() || !program.is_absolute())
    {
        strError = program.empty() ? std::strerror(errno) : "not an absolute path: " + program.string();
        return false;
    }
    strPath = program.string();
    return true;
}
