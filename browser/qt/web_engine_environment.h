#pragma once

#include <string>

// Prepares the process environment for the embedded web engine. Call in main before QApplication is
// constructed, while the process has one thread: it sets environment variables.
// - As root the engine's sandbox cannot start, so QTWEBENGINE_DISABLE_SANDBOX=1 is set then (only then).
// - QTWEBENGINE_CHROMIUM_FLAGS gains the switches that keep the engine from reaching the network on its own
//   (background requests, component updates, first-run tasks); an existing value is kept and extended.
void PrepareWebEngineEnvironment();

// strFlags with every switch of the list above appended that it does not hold yet, separated by spaces.
std::string WithQuietChromiumFlags(const std::string& strFlags);
