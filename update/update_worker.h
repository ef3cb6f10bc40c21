#pragma once

#include "update/patch_list.h"
#include "update/worker.h"

#include <atomic>

// Brings the install folder (the current folder) up to date from the selected mirror, on a thread of its own.
class CUpdateWorker : public CWorker
{
public:
    CUpdateWorker() = default;
    ~CUpdateWorker() override;

    std::atomic<bool> m_bDone{false};

protected:
    bool RunSteps(CStopGuardView& view) override;

private:
    PatchList m_patchList;
};
