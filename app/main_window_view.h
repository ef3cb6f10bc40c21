#pragma once

#include "app/mirror_list.h"

#include <cstdint>
#include <string>

// What a worker may touch of the main window while it runs. The dialog implements it for the window,
// CConsoleView for the console front end and the tests.
//
// Every call comes from the worker thread and returns only when the window shows its effect (the status line
// repainted, the bar moved), so each step is on screen before the worker goes on.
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

    // CB_GETCURSEL on m_mirrorCombo: the selected index, or -1 when nothing is selected.
    virtual int GetMirrorSelection() = 0;
    // m_mirrors: filled before a run can start and never changed afterwards.
    virtual const MirrorList& GetMirrors() const = 0;

    // The Play state of m_btnStart: enable it and give it the Play images and tooltip.
    virtual void ShowPlayState() = 0;

    // m_deleteAfterPack, read by the pack worker.
    virtual bool GetDeleteAfterPack() const = 0;
};
