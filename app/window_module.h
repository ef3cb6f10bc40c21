#pragma once

#include <string>

// The entry a window library exports.
using RunWindowFunction = int (*)(int, char**);

// Whether a window can open: on POSIX a display (DISPLAY, WAYLAND_DISPLAY) or a Qt platform chosen explicitly
// (QT_QPA_PLATFORM); on Windows always.
bool HasDisplay();

// Loads the library named pszFileName in the folder of the file strBeside (an absolute UTF-8 path), by that
// absolute path: never one found by name in the current folder or on the library search path (on Windows the
// libraries it needs come from its own folder and the system's). It is bound at once, so a library that does not
// fit is refused here; it stays loaded for the life of the process. Returns its function pszEntry, or null with
// the reason, naming the library, in strError.
RunWindowFunction LoadWindowEntry(const std::string& strBeside, const char* pszFileName, const char* pszEntry,
                                  std::string& strError);

// Before the window opens: on Windows a console window that only this program uses (a start from the desktop,
// not from a command prompt) is let go, so it does not stand open behind the window; nothing on POSIX.
void ReleaseOwnConsole();
