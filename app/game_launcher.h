#pragma once

#include <string>

// The game client, relative to the install folder (the current folder).
constexpr const char* kGameClientPath = ".\\system\\kelvorn.exe";
// What the user is told when the client cannot be started.
constexpr const char* kLaunchFailedText = "Could not launch Kelvorn client !\n";

// Starts the game client from the current folder, as its own process with working directory ".", below normal
// priority, nothing of the updater's inherited (descriptors or handles), and does not wait for it. On POSIX the
// signals take their default handling, a Windows program goes through wine when wine is installed, and any other
// file is made executable for its owner first (archives carry no execute permission). False, with the reason in
// pError, when the client could not be started.
bool LaunchGameClient(std::string* pError = nullptr);
