/*
 * Turns each recorded view call into one line of text, appends it to a shared list and hands it to
 * an optional callback. The filtered readers work on a copy of that list, so they can be used
 * while other threads still report. One mutex guards both the list and the mirror selection, and
 * it is released before anything else is called.
 */
#include "support/recording_view.h"

namespace
{

std::string BarName(CMainWindowView::Bar bar)
{
    return bar == CMainWindowView::Bar::File ? "file" : "total";
}

} // namespace

void CRecordingView::Record(std::string strCall)
{
    {
        // The lock ends with this block: the mutex is not recursive, so a callback that reads
        // Calls() or sets the selection would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(strCall);
    }
    if (m_onCall)
    {
        m_onCall(strCall);
    }
}

void CRecordingView::SetStatus(const std::string& strText)
{
    Record("status:" + strText);
}

void CRecordingView::SetProgressRange(Bar bar, uint64_t nHigh)
{
    Record("range:" + BarName(bar) + ":" + std::to_string(nHigh));
}

void CRecordingView::SetProgressPos(Bar bar, uint64_t nPos)
{
    Record("pos:" + BarName(bar) + ":" + std::to_string(nPos));
}

std::optional<std::string> CRecordingView::GetSelectedMirror()
{
    // Asks through GetMirrorSelection, so this call also leaves a "mirror:<index>" line;
    // GetOtherMirrors does the same.
    return MirrorAt(m_mirrors, GetMirrorSelection());
}

std::vector<std::string> CRecordingView::GetOtherMirrors()
{
    return OtherMirrors(m_mirrors, GetMirrorSelection());
}

int CRecordingView::GetMirrorSelection()
{
    int nSelection = 0;
    {
        // Copied out under the lock, because Record takes the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        nSelection = m_nSelection;
    }
    Record("mirror:" + std::to_string(nSelection));
    return nSelection;
}

void CRecordingView::ShowPlayState()
{
    Record("play");
}

void CRecordingView::ShowErrorDetail(const std::string& strText)
{
    Record("detail:" + strText);
}

bool CRecordingView::GetDeleteAfterPack() const
{
    return m_bDeleteAfterPack;
}

void CRecordingView::SetMirrorSelection(int nSelection)
{
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the index that is already selected signals nothing.
        bChanged = m_nSelection != nSelection;
        m_nSelection = nSelection;
    }
    if (bChanged)
    {
        m_selectionChanged.Changed();
    }
}

std::vector<std::string> CRecordingView::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::string> CRecordingView::Statuses() const
{
    std::vector<std::string> statuses;
    for (const std::string& strCall : Calls())
    {
        // Searching backwards from position 0 matches only at the very start. The prefix has 7
        // characters, so "status:Done" gives "Done".
        if (strCall.rfind("status:", 0) == 0)
        {
            statuses.push_back(strCall.substr(7));
        }
    }
    return statuses;
}

bool CRecordingView::PlayShown() const
{
    for (const std::string& strCall : Calls())
    {
        if (strCall == "play")
        {
            return true;
        }
    }
    return false;
}

std::vector<std::string> CRecordingView::Details() const
{
    std::vector<std::string> details;
    for (const std::string& strCall : Calls())
    {
        if (strCall.rfind("detail:", 0) == 0)
        {
            details.push_back(strCall.substr(7));
        }
    }
    return details;
}
