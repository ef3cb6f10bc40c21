#pragma once

// Layer "publish" (publish/): the pack run, which turns a complete client into what mirrors serve. It uses the
// run kit, the release's lists and the layers below them; not the update run.

#include "publish/release_patches.h"
#include "update/run/worker.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

    // Earlier published releases (mirror folders with their archives and patch.dat): each file that changed since
    // one of them also gets a patch from that version beside its archive, listed in the patch index, which the
    // release file then covers. Set before Start.
    void SetPreviousReleases(std::vector<std::string> folders) { m_previousFolders = std::move(folders); }

    // The most archives written at once.
    static constexpr unsigned kMaxThreads = 64;
    // How many archives are written at once, up to kMaxThreads: 0 (the default) is one per core. Whatever the
    // count, the archives, the manifest, the release file and the status lines are the same. Set before Start.
    void SetThreads(unsigned nThreads) { m_nThreads = nThreads; }

protected:
    // The key, the earlier releases, clean, scan, plan, the archives, the patches, the manifest, the release file,
    // the sources removed.
    bool RunSteps(CStepDriver& driver) override;

private:
    class CRun;
    unsigned ThreadCount() const;

    static constexpr unsigned kMaxPatchThreads = 4;

    std::string m_strReleaseKeyFile;
    std::vector<std::string> m_previousFolders;
    unsigned m_nThreads = 0;
};
