#include "app/console_view.h"

#include <unistd.h>

namespace
{

constexpr int kBarWidth = 30;

int Index(CMainWindowView::Bar bar)
{
    return bar == CMainWindowView::Bar::File ? 0 : 1;
}

int Percent(uint64_t nPos, uint64_t nRange)
{
    if (nRange == 0)
    {
        return 0;
    }
    if (nPos >= nRange)
    {
        return 100;
    }
    // Without overflow for amounts near 2^64.
    return static_cast<int>(static_cast<long double>(nPos) * 100 / static_cast<long double>(nRange));
}

} // namespace

CConsoleView::CConsoleView(MirrorList mirrors, int nSelection, bool bDeleteAfterPack, std::FILE* pOut, std::FILE* pErr,
                           Progress progress)
    : m_mirrors(std::move(mirrors)), m_bDeleteAfterPack(bDeleteAfterPack), m_pOut(pOut), m_pErr(pErr),
      m_bDrawProgress(progress == Progress::Always ||
                      (progress == Progress::Auto && pErr != nullptr && ::isatty(::fileno(pErr)) == 1)),
      m_nSelection(nSelection)
{
}

void CConsoleView::SetStatus(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool bHadProgress = !m_strProgressShown.empty();
    ClearProgressLocked();
    std::fputs(strText.c_str(), m_pOut);
    std::fputc('\n', m_pOut);
    std::fflush(m_pOut);
    if (bHadProgress)
    {
        DrawProgressLocked();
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
    DrawProgressLocked();
}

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
    ClearProgressLocked();
}

void CConsoleView::DrawProgressLocked()
{
    if (!m_bDrawProgress)
    {
        return;
    }
    const int nFile = Percent(m_nPos[0], m_nRange[0]);
    const int nFilled = nFile * kBarWidth / 100;
    std::string strLine = std::to_string(m_nPos[1]) + "/" + std::to_string(m_nRange[1]) + " [";
    strLine.append(static_cast<std::size_t>(nFilled), '#');
    strLine.append(static_cast<std::size_t>(kBarWidth - nFilled), '.');
    strLine += "] " + std::to_string(nFile) + "%";
    // Redrawn only when it changes: one line per percent at most, however small the chunks.
    if (strLine == m_strProgressShown)
    {
        return;
    }
    std::fputs(("\r" + strLine + "\033[K").c_str(), m_pErr);
    std::fflush(m_pErr);
    m_strProgressShown = strLine;
}

void CConsoleView::ClearProgressLocked()
{
    if (m_strProgressShown.empty())
    {
        return;
    }
    std::fputs("\r\033[K", m_pErr);
    std::fflush(m_pErr);
    m_strProgressShown.clear();
}
