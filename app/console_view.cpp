/*
 * Shows a run's status lines on one stream, and its error details and a progress line redrawn in
 * place on another. Calls from the run store positions, ranges and counts under m_mutex, and
 * DrawProgressLocked decides whether the line they give is worth drawing. When no progress is
 * drawn and the output is no terminal, status lines gather in m_strLines and a flusher thread
 * writes them in batches. Methods ending in Locked need m_mutex held by the caller; the public
 * ones take it themselves.
 */
#include "app/console_view.h"

#include "app/console_stream.h"

#include <algorithm>

namespace
{

// The bytes, speed and time left are redrawn at most this often; the run's steps whenever they show a change.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
// Status lines waiting for a file or pipe are written at once when they come to this much.
constexpr std::size_t kBatchBytes = 16 * 1024;

// The slot in m_nRange and m_nPos; DrawProgressLocked reads slot 0 as the file and slot 1 as the
// total.
int Index(CMainWindowView::Bar bar)
{
    return bar == CMainWindowView::Bar::File ? 0 : 1;
}

} // namespace

// m_bBatchLines is computed from m_bDrawProgress, so the class must declare m_bDrawProgress before
// it: members are initialised in the order of declaration.
CConsoleView::CConsoleView(MirrorList mirrors, int nSelection, bool bDeleteAfterPack, std::FILE* pOut, std::FILE* pErr,
                           Progress progress)
    : m_mirrors(std::move(mirrors)), m_bDeleteAfterPack(bDeleteAfterPack), m_pOut(pOut), m_pErr(pErr),
      m_bDrawProgress(progress == Progress::Always || (progress == Progress::Auto && IsTerminal(pErr))),
      m_nSelection(nSelection), m_progressLine(CTransferCounts{}, CProgressLine::Clock::now()),
      m_bBatchLines(!m_bDrawProgress && !IsTerminal(pOut))
{
    if (m_bBatchLines)
    {
        // Started in the body, when the members are initialised, because RunFlusher uses the mutex
        // and the buffer at once.
        m_flusher = std::thread([this] { RunFlusher(); });
    }
}

// m_bEnding is set under the lock so that the flusher cannot miss it between its check and its
// sleep. The lock is released before the join, as the flusher needs it to return.
CConsoleView::~CConsoleView()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnding = true;
        m_linesWaiting.notify_one();
    }
    if (m_flusher.joinable())
    {
        m_flusher.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flusher may return with lines still waiting, so the rest is written here.
    FlushLinesLocked();
}

void CConsoleView::SetStatus(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bBatchLines)
    {
        // Only the line that starts a batch wakes the flusher; later ones join that batch. A batch
        // that reaches 16384 bytes, newlines included, is written by the calling thread.
        const bool bFirst = m_strLines.empty();
        m_strLines += strText;
        m_strLines += '\n';
        if (m_strLines.size() >= kBatchBytes)
        {
            FlushLinesLocked();
        }
        else if (bFirst)
        {
            m_linesWaiting.notify_one();
        }
        return;
    }
    // Noted before the clearing, which empties m_strProgressShown. The status line takes the place
    // of the progress line, which is then drawn again below it.
    const bool bHadProgress = !m_strProgressShown.empty();
    ClearProgressLocked();
    std::fputs(strText.c_str(), m_pOut);
    std::fputc('\n', m_pOut);
    std::fflush(m_pOut);
    if (bHadProgress)
    {
        DrawProgressLocked(true);
    }
}

void CConsoleView::FlushLinesLocked()
{
    if (m_strLines.empty())
    {
        return;
    }
    std::fwrite(m_strLines.data(), 1, m_strLines.size(), m_pOut);
    std::fflush(m_pOut);
    m_strLines.clear();
}

void CConsoleView::RunFlusher()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_linesWaiting.wait(lock, [this] { return m_bEnding || !m_strLines.empty(); });
        if (m_bEnding)
        {
            return;
        }
        // The first line waits its while for the others; the end or a full batch writes them sooner.
        m_linesWaiting.wait_for(lock, kFlushAfter, [this] { return m_bEnding || m_strLines.empty(); });
        // Finds nothing to do when SetStatus or another call has written the batch meanwhile.
        FlushLinesLocked();
    }
}

void CConsoleView::SetProgressRange(Bar bar, uint64_t nHigh)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nRange[Index(bar)] = nHigh;
    DrawProgressLocked();
}

void CConsoleView::SetProgressPos(Bar bar, uint64_t nPos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPos[Index(bar)] = nPos;
    // A new file: the file bar still holds the last one's end until the new file's first step reports.
    if (bar == Bar::Total)
    {
        m_nPos[Index(Bar::File)] = 0;
    }
    DrawProgressLocked();
}

// Draws nothing itself; the counts show with the next draw that a range, a position or a status
// line brings.
void CConsoleView::SetTransferCounts(const CTransferCounts& counts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counts = counts;
}

// The lock is taken inside GetMirrorSelection, so it must not be held here.
std::optional<std::string> CConsoleView::GetSelectedMirror()
{
    return MirrorAt(m_mirrors, GetMirrorSelection());
}

std::vector<std::string> CConsoleView::GetOtherMirrors()
{
    return OtherMirrors(m_mirrors, GetMirrorSelection());
}

int CConsoleView::GetMirrorSelection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSelection;
}

void CConsoleView::ShowPlayState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPlayState = true;
}

void CConsoleView::ShowErrorDetail(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pErr == nullptr)
    {
        return;
    }
    // The line the detail belongs to comes first, whichever streams the two go to.
    FlushLinesLocked();
    ClearProgressLocked();
    std::fprintf(m_pErr, "%s\n", strText.c_str());
    std::fflush(m_pErr);
}

void CConsoleView::SetMirrorSelection(int nSelection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nSelection = nSelection;
}

bool CConsoleView::IsPlayState() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlayState;
}

void CConsoleView::ClearProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FlushLinesLocked();
    ClearProgressLocked();
}

void CConsoleView::DrawProgressLocked(bool bForce)
{
    if (!m_bDrawProgress)
    {
        return;
    }
    const auto now = CProgressLine::Clock::now();
    // A range of 0 gives 0 instead of a division by zero, and a position beyond the range counts
    // as its end: 150 of 100 gives 1.0.
    const double dFileFraction = m_nRange[0] == 0
                                     ? 0.0
                                     : static_cast<double>(static_cast<long double>(std::min(m_nPos[0], m_nRange[0])) /
                                                           static_cast<long double>(m_nRange[0]));
    const std::string strStepBefore = m_progressLine.StepPart();
    const std::string strLine = m_progressLine.Update(now, m_nPos[1], m_nRange[1], dFileFraction, m_counts);
    if (strLine == m_strProgressShown)
    {
        return;
    }
    const bool bStepMoved = m_progressLine.StepPart() != strStepBefore;
    // A moved step, a forced call or an empty line is drawn at once; other changes wait out the
    // 200 ms. A skipped line is not kept, as a later call builds a new one from the stored values.
    if (!bForce && !bStepMoved && !m_strProgressShown.empty() && now - m_lastDraw < kRedrawEvery)
    {
        return;
    }
    // The carriage return goes back to the start of the line, and the erase sequence removes what
    // a longer earlier line would leave behind.
    std::fputs(("\r" + strLine + "\033[K").c_str(), m_pErr);
    std::fflush(m_pErr);
    m_strProgressShown = strLine;
    m_lastDraw = now;
}

void CConsoleView::ClearProgressLocked()
{
    // Without a line shown nothing is written, so a stream that never got progress gets no escape
    // sequence either.
    if (m_strProgressShown.empty())
    {
        return;
    }
    std::fputs("\r\033[K", m_pErr);
    std::fflush(m_pErr);
    m_strProgressShown.clear();
}
