#pragma once

#include <windows.h>

// The console control handler a CConsoleStop installs, which the system calls on a thread of its own: Ctrl+C,
// Ctrl+Break and closing the console become stop requests (TRUE); every other event takes its default effect
// (FALSE). For a close it returns only once the run has ended (the CConsoleStop is gone), or shortly before
// the system ends the process anyway.
BOOL WINAPI OnConsoleControl(DWORD nEvent);

// How long a close waits for the run's end: Windows ends a process 5 s after its console was closed.
constexpr DWORD kConsoleCloseGraceMs = 4500;
