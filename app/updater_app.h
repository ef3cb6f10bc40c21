#pragma once

// The windowed program: runs the main window until it quits and returns the exit status. Built only with the
// window (VARNHOLT_HAVE_GUI); declared without Qt so the entry point needs none.
int RunGui(int argc, char** argv);
