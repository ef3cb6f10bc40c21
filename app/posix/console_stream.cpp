#include "app/console_stream.h"

#include <unistd.h>

bool IsTerminal(std::FILE* pStream)
{
    return pStream != nullptr && ::isatty(::fileno(pStream)) == 1;
}

void AttachParentConsole(bool /*bAllocate*/) {}

CConsoleOutput::CConsoleOutput() = default;

CConsoleOutput::~CConsoleOutput() = default;
