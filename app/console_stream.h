#pragma once

#include <cstdio>

// Whether the stream is a terminal on which a line can be redrawn in place ("\r" and "\033[K"): on POSIX a tty;
// on Windows a console, whose handling of those sequences is switched on here when it is off.
bool IsTerminal(std::FILE* pStream);

// For its life, text written to the console is UTF-8, the text every line of the program is in: on Windows the
// console's output code page is set to UTF-8 and the one it had is set back; nothing to do on POSIX.
class CConsoleOutput
{
public:
    CConsoleOutput();
    ~CConsoleOutput();
    CConsoleOutput(const CConsoleOutput&) = delete;
    CConsoleOutput& operator=(const CConsoleOutput&) = delete;

private:
    // Used by the Windows build only; POSIX has nothing to set back.
    [[maybe_unused]] unsigned m_nPreviousCodePage = 0; // 0: nothing to set back
};
