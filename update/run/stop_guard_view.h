#pragma once

#include "update/run/main_window_view.h"

#include <stop_token>
#include <utility>

// Forwards every call to the window until a stop is requested and drops every call from then on, so a run
// that was asked to stop never reaches the window again, also not from inside a transfer or an archive
// action. With every move of a bar it hands the window what the process's transfers received since the guard was
// made (the run's start), so no view reads the process's counters itself. Used on the worker thread only.
class CStopGuardView : public CMainWindowView
{
public:
    CStopGuardView(CMainWindowView& view, std::stop_token stop)
        : m_view(view), m_stop(std::move(stop)), m_start(GetTransferCounts())
    {
    }

    bool Stopped() const { return m_stop.stop_requested(); }
    const std::stop_token& StopToken() const { return m_stop; }

    void SetStatus(const std::string& strText) override
    {
        if (!Stopped())
        {
            m_view.SetStatus(strText);
        }
    }
    void SetProgressRange(Bar bar, uint64_t nHigh) override
    {
        if (!Stopped())
        {
            SetTransferCounts(GetTransferCounts());
            m_view.SetProgressRange(bar, nHigh);
        }
    }
    void SetProgressPos(Bar bar, uint64_t nPos) override
    {
        if (!Stopped())
        {
            SetTransferCounts(GetTransferCounts());
            m_view.SetProgressPos(bar, nPos);
        }
    }
    // counts: the process's; the window gets them counted from the run's start.
    void SetTransferCounts(const CTransferCounts& counts) override
    {
        if (!Stopped())
        {
            m_view.SetTransferCounts({counts.nReceived - m_start.nReceived, counts.nAnnounced - m_start.nAnnounced});
        }
    }
    std::optional<std::string> GetSelectedMirror() override
    {
        return Stopped() ? std::nullopt : m_view.GetSelectedMirror();
    }
    std::stop_token SelectionChange() override { return m_view.SelectionChange(); }
    std::vector<std::string> GetOtherMirrors() override
    {
        return Stopped() ? std::vector<std::string>{} : m_view.GetOtherMirrors();
    }
    void ShowPlayState() override
    {
        if (!Stopped())
        {
            m_view.ShowPlayState();
        }
    }
    void ShowErrorDetail(const std::string& strText) override
    {
        if (!Stopped())
        {
            m_view.ShowErrorDetail(strText);
        }
    }
    bool GetDeleteAfterPack() const override { return !Stopped() && m_view.GetDeleteAfterPack(); }

private:
    CMainWindowView& m_view;
    std::stop_token m_stop;
    const CTransferCounts m_start;
};
