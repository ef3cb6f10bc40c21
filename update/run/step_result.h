#pragma once

#include <string>
#include <utility>

// How one step of a run ended: done, ended by the run's stop request, or failed with the error line (and any
// detail) it leaves for the run's driver to show. Only the driver acts on a stop or a failure.
class CStepResult
{
public:
    enum class EEnd
    {
        Done,
        Stopped,
        Failed,
    };

    static CStepResult Done() { return CStepResult(EEnd::Done); }
    static CStepResult Stopped() { return CStepResult(EEnd::Stopped); }
    // strLine empty: the step has shown its line already.
    static CStepResult Failed(std::string strLine, std::string strDetail = {})
    {
        CStepResult result(EEnd::Failed);
        result.m_strLine = std::move(strLine);
        result.m_strDetail = std::move(strDetail);
        return result;
    }
    // A failure after which nothing of the run's batch takes its place: what the publisher signed is not served.
    static CStepResult Refused(std::string strLine, std::string strDetail = {})
    {
        CStepResult result = Failed(std::move(strLine), std::move(strDetail));
        result.m_bRefused = true;
        return result;
    }

    EEnd End() const { return m_eEnd; }
    bool IsDone() const { return m_eEnd == EEnd::Done; }
    const std::string& Line() const { return m_strLine; }
    const std::string& Detail() const { return m_strDetail; }
    bool Refuses() const { return m_bRefused; }

private:
    explicit CStepResult(EEnd eEnd) : m_eEnd(eEnd) {}

    EEnd m_eEnd;
    std::string m_strLine;
    std::string m_strDetail;
    bool m_bRefused = false;
};
