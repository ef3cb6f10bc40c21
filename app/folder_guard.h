#pragma once

#include <optional>
#include <string>

// What a start shows when another updater already runs in the same folder (console: a line on standard
// error; window: a message box). The start then ends with exit status 1 and touches nothing.
constexpr const char* kAlreadyRunningText = "The updater is already running in this folder.";

// One updater per folder, window and console alike: takes the lock of the current folder (CFolderLock) for the
// rest of the process. Nothing when it is held; otherwise the line to show, kAlreadyRunningText or why the
// lock could not be taken. Main thread, before any run starts.
std::optional<std::string> LockCurrentFolder();
