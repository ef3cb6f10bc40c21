#pragma once

// Layer "publish" (publish/): the pack run, which turns a complete client into what mirrors serve. It uses the
// update layer's worker base and manifest, and the layers below it.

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
    bool RunSteps(CStopGuardView& view) override;

private:
    unsigned ThreadCount() const;
    // Writes the patches of targets from earlier, keeps the still valid ones of an earlier run and writes the
    // patch index (or removes it when no patch is left); indexText receives the index written. False after the
    // error line.
    bool WritePatches(CStopGuardView& view, const std::vector<CEarlierRelease>& earlier, bool bSign,
                      std::vector<CPatchTarget>& targets, const std::map<std::string, CListedFile>& listed,
                      std::optional<std::string>& indexText);

    static constexpr unsigned kMaxPatchThreads = 4;

    std::string m_strReleaseKeyFile;
    std::vector<std::string> m_previousFolders;
    unsigned m_nThreads = 0;
};
