#pragma once

// Waiting in the tests of the Qt window, its controls and its news panel, which need their event loop run while
// they wait.
#include "support/tools.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <functional>

// Runs the event loop until condition holds, for at most nTimeoutMs; returns its last value.
inline bool WaitFor(const std::function<bool()>& condition, int nTimeoutMs = 60000)
{
    return WaitUntil(condition, nTimeoutMs, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

// Runs the event loop for nMs.
inline void PumpEvents(int nMs)
{
    WaitFor([] { return false; }, nMs);
}
