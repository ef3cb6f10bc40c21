#pragma once

#include "update/files/native_process.h"
#include "update/lists/patch_list.h"
#include "update/net/http_transfer.h"
#include "update/run/step_result.h"
#include "update/sign/release_file.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CMirrorSources;
class CStopGuardView;

// The step of an update run that takes a new updater first, right after the release is verified and before any
// game file is touched. Only with a release key, and only a program whose SHA-256 and size the verified release
// lists: the release's updater for this platform (kOwnUpdaterName, on Linux with kOwnWindowLibraryName), when its
// SHA-256 differs from the running program's own file (and that file stands in the install folder), is fetched
// (its archive), checked on its temporary file, swapped in under the running program's own name (updater_swap.h)
// and started with the same switches in the same folder (updater_handover.h); the run is then the new program's. When
// anything of that fails, this updater says so in a status line and goes on with the run itself, its own file back in
// place.

// What the step works with: the run's view, the manifest as the mirror serves it (the updater's files too), the
// verified release, the run's mirrors and transfer target, and the program's switches to start the new one with.
struct CSelfUpdateInput
{
    CStopGuardView& view;
    const PatchList& manifest;
    const CRelease* pRelease; // null without a key: nothing is taken
    CMirrorSources& sources;
    const std::string& strManifestHost;
    std::function<std::vector<std::string>()> otherMirrors;
    const CTransferTarget& target;
    const std::vector<std::string>& arguments;
    bool bWaitsForNewUpdater; // this process waits for the new updater's end (the console)
};

// The status line of the step.
constexpr const char* kUpdatingUpdaterLine = "Updating the updater";

class CSelfUpdate
{
public:
    // Done: the run goes on with this program. Stopped: the run's stop request ended it, or (HandedOver) the new
    // program runs the update now and this run ends without a line.
    CStepResult Run(const CSelfUpdateInput& input);

    // Whether the run was handed to the new program; then NewUpdater is it, which the front end waits for (the
    // console ends with its exit status) or leaves running (the window quits).
    bool HandedOver() const { return m_child.has_value(); }
    CChildProcess& NewUpdater() { return *m_child; }

private:
    std::optional<CChildProcess> m_child;
};

// Whether the update run leaves a listed path to this step instead of skipping it as the updater's own file: with
// a release key, this platform's updater files at the top of the folder.
bool SelfUpdateTakes(std::string_view strPath, bool bSigned);
