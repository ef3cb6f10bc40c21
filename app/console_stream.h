#pragma once

#include <cstdio>

// Whether the stream is a terminal on which a line can be redrawn in place ("\r" and "\033[K"): on POSIX a tty;
// on Windows a console, whose handling of those sequences is switched on here when it is off.
bool IsTerminal(std::FILE* pStream);

// Makes the standard streams the console's when the program has none of its own: on Windows a program of the GUI
// subsystem started from a command prompt gets no streams, so it attaches to the prompt's console (or, with
// bAllocate and no such console, makes one); streams the starter redirected (a file, a pipe) are kept. Nothing
// on POSIX. Main thread, before anything is written.
void AttachParentConsole(bool bAllocate);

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
