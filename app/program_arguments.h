#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8, argv[0] first, as main received them: on POSIX argv itself; on Windows the
// process's own command line (GetCommandLineW), split as the system splits it, since argv there is in the ANSI
// code page and loses every character outside it.
std::vector<std::string> ProgramArguments(int argc, char** argv);
