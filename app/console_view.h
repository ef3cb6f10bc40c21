#pragma once

#include "app/mirror_list.h"
#include "app/progress_line.h"
#include "update/run/main_window_view.h"

#include <cstdio>
#include <mutex>
#include <string>

// The main window view of the console front end: every status line goes to the output stream, one per line
// and flushed at once, so a pipe sees each step as it happens; the run's progress is drawn as one line on the
// error stream (CProgressLine: files, bytes, speed, time left), and only when that stream is a terminal.
// Every call may come from any thread.
class CConsoleView : public CMainWindowView
{
public:
    enum class Progress
    {
        Auto, // draw when the error stream is a terminal
        Always,
        Never,
    };

    CConsoleView(MirrorList mirrors, int nSelection, bool bDeleteAfterPack, std::FILE* pOut = stdout,
                 std::FILE* pErr = stderr, Progress progress = Progress::Auto);

    void SetStatus(const std::string& strText) override;
    void SetProgressRange(Bar bar, uint64_t nHigh) override;
    void SetProgressPos(Bar bar, uint64_t nPos) override;
    void SetTransferCounts(const CTransferCounts& counts) override;
    std::optional<std::string> GetSelectedMirror() override;
    std::vector<std::string> GetOtherMirrors() override;
    // The selected index (-1: none) and the list it indexes; any thread.
    int GetMirrorSelection();
    const MirrorList& GetMirrors() const { return m_mirrors; }
    void ShowPlayState() override;
    // A second line, on standard error.
    void ShowErrorDetail(const std::string& strText) override;
    bool GetDeleteAfterPack() const override { return m_bDeleteAfterPack; }

    void SetMirrorSelection(int nSelection);
    bool IsPlayState() const;
    // Removes the progress line, so what follows starts on a clean line.
    void ClearProgress();

private:
    void DrawProgressLocked(bool bForce = false);
    void ClearProgressLocked();

    const MirrorList m_mirrors;
    const bool m_bDeleteAfterPack;
    std::FILE* const m_pOut;
    std::FILE* const m_pErr;
    const bool m_bDrawProgress;

    mutable std::mutex m_mutex;
    int m_nSelection;
    bool m_bPlayState = false;
    uint64_t m_nRange[2] = {0, 0};
    uint64_t m_nPos[2] = {0, 0};
    CTransferCounts m_counts;       // the run's, as its worker hands them over
    std::string m_strProgressShown; // the progress line on screen, empty when none is
    CProgressLine m_progressLine;
    CProgressLine::Clock::time_point m_lastDraw;
};
