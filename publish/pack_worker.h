#pragma once

// Layer "publish" (publish/): the pack run, which turns a complete client into what mirrors serve. It uses the
// update layer's worker base and manifest, and the layers below it.

#include "update/worker.h"

// Turns the current folder (a complete client) into what mirrors serve: a .pack beside every file and
// patch.dat, on a thread of its own.
class CPackWorker : public CWorker
{
public:
    CPackWorker() = default;
    ~CPackWorker() override;

protected:
    bool RunSteps(CStopGuardView& view) override;
};
