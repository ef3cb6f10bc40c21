#pragma once

#include "update/run/step_result.h"
#include "update/run/stop_guard_view.h"

#include <cstddef>
#include <stop_token>

// Runs the steps of one run in order and says after each whether the run goes on: only after a step that ended
// Done while no stop was asked for and nothing failed. The first failure's line and detail are shown, once:
// whatever fails after it (the clean-up of a run that failed) shows nothing more, and a stopped run shows
// nothing. Worker thread only.
class CStepDriver
{
public:
    explicit CStepDriver(CStopGuardView& view) : m_view(view) {}
    CStepDriver(const CStepDriver&) = delete;
    CStepDriver& operator=(const CStepDriver&) = delete;

    CStopGuardView& View() const { return m_view; }

    // Whether the run goes on after a step that ended with result; shows the first failure.
    bool GoesOn(const CStepResult& result)
    {
        if (result.End() == CStepResult::EEnd::Failed)
        {
            m_bRefused = m_bRefused || result.Refuses();
            if (!m_bFailed)
            {
                m_bFailed = true;
                Show(result);
            }
            return false;
        }
        return result.IsDone() && !m_bFailed && !m_view.Stopped();
    }

    // Runs each step (a callable returning CStepResult) in turn while the run goes on; true when every one ran
    // and the run goes on.
    template <class... TSteps> bool Run(TSteps&&... steps) { return (GoesOn(steps()) && ...); }

    // Whether a step failed; whether one refused (what the publisher signed is not served: nothing of the run's
    // batch takes its place).
    bool Failed() const { return m_bFailed; }
    bool Refused() const { return m_bRefused; }

private:
    void Show(const CStepResult& result)
    {
        if (!result.Line().empty())
        {
            m_view.SetStatus(result.Line());
        }
        if (!result.Detail().empty())
        {
            m_view.ShowErrorDetail(result.Detail());
        }
    }

    CStopGuardView& m_view;
    bool m_bFailed = false;
    bool m_bRefused = false;
};

// One step made of nCount parts done in turn (part(0), part(1), ...): the first part that does not end Done ends
// the step with its result, and a stop asked for between two parts ends it Stopped.
template <class TPart> CStepResult EachPart(std::size_t nCount, const std::stop_token& stop, TPart&& part)
{
    for (std::size_t i = 0; i < nCount; ++i)
    {
        CStepResult result = part(i);
        if (!result.IsDone())
        {
            return result;
        }
        if (stop.stop_requested())
        {
            return CStepResult::Stopped();
        }
    }
    return CStepResult::Done();
}
