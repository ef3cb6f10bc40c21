#pragma once

#include <string>

// The program's name as players and servers see it: the running executable's file name without its extension,
// so a publisher who ships the updater under another name sees that name in message-box captions and in the
// user agent. Told once, from the program's own path; "ZentorUpdate" when it cannot be told. Any thread.
const std::string& ApplicationName();

// The name for one executable path: its file name without the extension, without the " (deleted)" that Linux
// appends to the path of a replaced executable. "ZentorUpdate" for an empty name or one holding a control
// character, which could not go into a header line.
std::string ApplicationNameFromPath(const std::string& strExecutable);
