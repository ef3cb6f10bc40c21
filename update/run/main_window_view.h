#pragma once

#include "update/net/bandwidth.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// What a worker may touch of the window that started it. The workers own this interface; the shell implements
// it: the dialog for the window, the console view for the console front end, a recording view for the tests.
//
// Every call comes from the worker thread. A view takes the report and shows it at its own pace (the window: the
// latest position of each bar, the status lines in order); the run never waits for painting.
class CMainWindowView
{
public:
    enum class Bar
    {
        File,  // m_progressFile: the current transfer or archive operation
        Total, // m_progressTotal: the files of a run
    };

    virtual ~CMainWindowView() = default;

    // m_status.SetText: replaces the status line.
    virtual void SetStatus(const std::string& strText) = 0;

    // PBM_SETRANGE32 with low 0 and high nHigh, and PBM_SETPOS. 64-bit, so files of 4 GiB and more fit;
    // a bar scales what exceeds its own range.
    virtual void SetProgressRange(Bar bar, uint64_t nHigh) = 0;
    virtual void SetProgressPos(Bar bar, uint64_t nPos) = 0;

    // The host ("host[:port][/folder]") of the mirror selected now, or nothing when no usable one is selected.
    virtual std::optional<std::string> GetSelectedMirror() = 0;
    // A token that is requested when the selection changes after this call (CSelectionSignal): a run's transfer
    // for a file holds it, so a mirror the player chooses meanwhile ends the transfer from the old one at once. A
    // view whose selection cannot change during a run gives one that is never requested.
    virtual std::stop_token SelectionChange() { return {}; }

    // What the run's transfers have received, and the lengths their heads announced, since the run started: the
    // bytes and the speed a view shows. Handed over with the bars' moves; a view that shows neither ignores it.
    virtual void SetTransferCounts(const CTransferCounts& /*counts*/) {}

    // The hosts of the list's other usable mirrors in list order, the selected one (and any repeat of it) left
    // out: where a run looks for a file the selected mirror cannot serve.
    virtual std::vector<std::string> GetOtherMirrors() = 0;

    // The Play state of m_btnStart: enable it and give it the Play images and tooltip.
    virtual void ShowPlayState() = 0;

    // Why the run just ended with an error line, in words for the player (e.g. "not enough disk space: 12.0 MB
    // needed"); called right after that line, and only when the cause is known.
    virtual void ShowErrorDetail(const std::string& strText) = 0;

    // m_deleteAfterPack, read by the pack worker.
    virtual bool GetDeleteAfterPack() const = 0;
};
