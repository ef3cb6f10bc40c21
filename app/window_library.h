#pragma once

// Runs the window from the window library, which is loaded only now, so that a start without the window never
// loads the toolkit. The library is the one in the folder of the running program's own file (never one found
// in the current folder, which is the install folder, or through the library search path). Returns the
// window's exit status, or 2 after a line on stderr when the library cannot be loaded.
int RunWindowLibrary(int argc, char** argv);

// What the window library exports, and the program calls, to run the window.
extern "C" int varnholt_run_window(int argc, char** argv);
