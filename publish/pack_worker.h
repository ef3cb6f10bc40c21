#pragma once

// Layer "publish" (publish/): the pack run, which turns a complete client into what mirrors serve. It uses the
// update layer's worker base and manifest, and the layers below it.

#include "update/worker.h"

#include <string>
#include <utility>

// Turns the current folder (a complete client) into what mirrors serve: a .pack beside every file and
// patch.dat, on a thread of its own.
class CPackWorker : public CWorker
{
public:
    CPackWorker() = default;
    ~CPackWorker() override;

    // With a secret key file (see GenerateReleaseKey), the run also writes the signed release file beside
    // patch.dat. Empty (the default): no release file. Set before Start.
    void SetReleaseKeyFile(std::string strFile) { m_strReleaseKeyFile = std::move(strFile); }

    // The most archives written at once.
    static constexpr unsigned kMaxThreads = 64;
    // How many archives are written at once, up to kMaxThreads: 0 (the default) is one per core. Whatever the
    // count, the archives, the manifest, the release file and the status lines are the same. Set before Start.
    void SetThreads(unsigned nThreads) { m_nThreads = nThreads; }

protected:
    bool RunSteps(CStopGuardView& view) override;

private:
    unsigned ThreadCount() const;

    std::string m_strReleaseKeyFile;
    unsigned m_nThreads = 0;
};
