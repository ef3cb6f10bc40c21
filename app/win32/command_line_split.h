#pragma once

#include <string>
#include <vector>

// A Windows command line split into its arguments as the system splits it (CommandLineToArgvW: quotes, and
// backslashes that come before a quote), each as UTF-8. Empty when the system cannot split it.
std::vector<std::string> SplitCommandLine(const wchar_t* pszCommandLine);
