#include "app/console_stream.h"

#include <unistd.h>

bool IsTerminal(std::FILE* pStream)
{
    return pStream != nullptr && ::isatty(::fileno(pStream)) == 1;
}

CConsoleOutput::CConsoleOutput() = default;

CConsoleOutput::~CConsoleOutput() = default;
