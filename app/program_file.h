#pragma once

#include <string>

// The absolute path of the running program's own file, UTF-8, into strPath. False, with the reason in
// strError, when the system does not tell it.
bool OwnProgramFile(std::string& strPath, std::string& strError);
