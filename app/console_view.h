#pragma once

#include "app/mirror_list.h"
#include "app/progress_line.h"
#include "update/run/main_window_view.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

// The main window view of the console front end: every status line goes to the output stream, one per line. On a
// terminal, or while the progress line is drawn, each is written at once; to a file or a pipe they are written
// together at most 50 ms after the first of them (kFlushAfter), so a pipe still sees each step as it happens while
// a run through thousands of current files costs a write per batch of lines rather than per file; whatever waits is
// written before an error detail and at the end (ClearProgress, the view's end). The run's progress is drawn as one
// line on the error stream (CProgressLine: files, bytes, speed, time left), and only when that stream is a terminal.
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
    ~CConsoleView() override;
    CConsoleView(const CConsoleView&) = delete;
    CConsoleView& operator=(const CConsoleView&) = delete;

    // How long a status line written to a file or pipe may wait for the next ones.
    static constexpr std::chrono::milliseconds kFlushAfter{50};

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
    // Writes the status lines that wait, and removes the progress line, so what follows starts on a clean line.
    void ClearProgress();

private:
    void DrawProgressLocked(bool bForce = false);
    void ClearProgressLocked();
    void FlushLinesLocked();
    // The thread that writes waiting status lines once they have waited kFlushAfter.
    void RunFlusher();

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
    const bool m_bBatchLines; // the output stream is no terminal, and no progress line is drawn
    std::string m_strLines;   // status lines not written yet
    std::condition_variable m_linesWaiting;
    bool m_bEnding = false;
    std::thread m_flusher; // last: started once the members above are made
};
