#include "window/window_core.h"

#include "app/console_main.h"
#include "app/run_start.h"
#include "update/updater_handover.h"

#include <algorithm>
#include <climits>

CWindowCore::CWindowCore(std::vector<std::string> arguments, CSettings settings, CWakeUps wakeUps)
    : m_arguments(std::move(arguments)), m_settings(std::move(settings)), m_wakeUps(std::move(wakeUps)),
      m_mailbox(m_wakeUps.reports), m_figures(CTransferCounts{}, Clock::now())
{
    // Runs on the worker's thread once the run no longer touches the view.
    const auto onFinished = [this]
    {
        if (m_wakeUps.workerFinished)
        {
            m_wakeUps.workerFinished();
        }
    };
    m_packWorker.SetOnFinished(onFinished);
    m_updateWorker.SetOnFinished(onFinished);
}

CWindowCore::~CWindowCore()
{
    m_mirrorThread.request_stop();
    if (m_mirrorThread.joinable())
    {
        m_mirrorThread.join();
    }
    RequestStop();
}

void CWindowCore::ParseCommandLine()
{
    std::vector<const char*> argv;
    argv.reserve(m_arguments.size());
    for (const std::string& strArgument : m_arguments)
    {
        argv.push_back(strArgument.c_str());
    }
    m_cmdLine.Parse(JoinArguments(static_cast<int>(argv.size()), argv.data()).c_str());
    m_deleteAfterPack = RunOptionsOf(m_cmdLine, m_settings).bDeleteAfterPack;
    // An unusable -mirror value has been refused before the window opens; here it only falls back to none.
    std::string strMirrorError;
    if (!ParseMirrorSwitch(m_cmdLine, m_nMirrorSwitch, m_strMirrorHostSwitch, strMirrorError))
    {
        m_nMirrorSwitch.reset();
        m_strMirrorHostSwitch.clear();
    }
}

bool CWindowCore::IsPackMode() const
{
    return RunOptionsOf(m_cmdLine, m_settings).bPack;
}

void CWindowCore::LoadMirrorList(std::function<void(MirrorListResult)> deliver)
{
    if (m_mirrorThread.joinable() || m_bMirrorListLoaded)
    {
        return;
    }
    // -mirror:HOST names the one mirror: there is no list to fetch.
    if (!m_strMirrorHostSwitch.empty())
    {
        MirrorListResult result;
        result.file.hosts = {m_strMirrorHostSwitch};
        result.file.descriptions = {m_strMirrorHostSwitch};
        result.bFetched = true;
        deliver(std::move(result));
        return;
    }
    m_mirrorThread = std::jthread(
        [deliver = std::move(deliver), strServer = m_settings.strUpdateServer](std::stop_token stop)
        {
            MirrorListResult result;
            try
            {
                result = ::LoadMirrorList(strServer, stop);
            }
            catch (...)
            {
                // Out of memory while parsing: an empty list, as for a failed fetch.
                result = {};
            }
            // The destructor stops and joins this thread before the window goes.
            deliver(std::move(result));
        });
}

CWindowCore::CMirrorItems CWindowCore::FillMirrorList(const MirrorListResult& result)
{
    CMirrorItems items;
    const std::size_t nCount = std::min(result.file.hosts.size(), result.file.descriptions.size());
    for (std::size_t i = 0; i < nCount; ++i)
    {
        items.descriptions.push_back(result.file.descriptions[i]);
        m_mirrors.push_back(result.file.hosts[i]);
    }
    if (result.bFetched)
    {
        // -mirror:N starts on the N-th mirror; one the list does not have selects none, as an empty list does.
        const int nFirst = m_nMirrorSwitch.value_or(0);
        items.nSelection = nFirst < static_cast<int>(items.descriptions.size()) ? nFirst : -1;
    }
    // A run handed over from the updater before goes on from the mirror that one used.
    const std::optional<CHandover>& handover = ProgramHandover();
    if (handover && !handover->strMirror.empty() && m_strMirrorHostSwitch.empty())
    {
        const auto it = std::find(m_mirrors.begin(), m_mirrors.end(), handover->strMirror);
        items.nSelection = static_cast<int>(it - m_mirrors.begin());
        if (it == m_mirrors.end())
        {
            m_mirrors.push_back(handover->strMirror);
            items.descriptions.push_back(handover->strMirror);
        }
    }
    m_nMirrorSelection.store(items.nSelection);
    m_bMirrorListLoaded = true;
    return items;
}

CWindowCore::EStart CWindowCore::Start()
{
    if (m_bQuitting)
    {
        return EStart::Ignored;
    }
    const CRunOptions run = RunOptionsOf(m_cmdLine, m_settings);
    if (run.bPack)
    {
        m_bRunReporting = true;
        m_packWorker.SetMainWindow(this);
        HandOptions(run, m_packWorker);
        m_packWorker.Start();
        return EStart::Run;
    }
    if (m_updateWorker.m_bDone.load())
    {
        return EStart::Play;
    }
    m_bRunReporting = true;
    m_updateWorker.SetMainWindow(this);
    CRunOptions update = run;
    update.programArguments.assign(m_arguments.begin() + (m_arguments.empty() ? 0 : 1), m_arguments.end());
    HandOptions(update, m_updateWorker);
    m_updateWorker.Start();
    return EStart::Run;
}

bool CWindowCore::TakeStartAtOnce()
{
    if (m_bStartedAtOnce || !ProgramHandover() || IsPackMode())
    {
        return false;
    }
    m_bStartedAtOnce = true;
    return true;
}

bool CWindowCore::BeginQuitQuestion()
{
    if (m_bQuitting || m_bAskingQuit)
    {
        return false;
    }
    m_bAskingQuit = true;
    return true;
}

bool CWindowCore::EndQuitQuestion(bool bOk)
{
    m_bAskingQuit = false;
    return bOk && !m_bQuitting;
}

bool CWindowCore::Quit(int nExitCode)
{
    if (m_bQuitting)
    {
        return false;
    }
    m_bQuitting = true;
    m_nExitCode = nExitCode;
    // A run asked to stop no longer reaches the window; its thread ends on its own (OnWorkerFinished).
    RequestStop();
    return true;
}

std::optional<int> CWindowCore::FinishQuit()
{
    if (!m_bQuitting || m_bQuitDone || IsWorkerThreadRunning())
    {
        return std::nullopt;
    }
    m_bQuitDone = true;
    JoinWorkers();
    return m_nExitCode;
}

void CWindowCore::OnWorkerFinished()
{
    if (!IsWorkerThreadRunning())
    {
        m_bRunReporting = false;
    }
    JoinWorkers();
}

void CWindowCore::RequestStop()
{
    m_packWorker.RequestStop();
    m_updateWorker.RequestStop();
}

void CWindowCore::JoinWorkers()
{
    if (!m_packWorker.IsRunning())
    {
        m_packWorker.Wait();
    }
    if (!m_updateWorker.IsRunning())
    {
        m_updateWorker.Wait();
    }
}

CWindowCore::CReports CWindowCore::TakeReports(Clock::time_point now)
{
    CViewMailbox::CBatch batch = m_mailbox.Take(now);
    CReports reports;
    bool bMoved = batch.counts.has_value();
    for (const Bar bar : {Bar::File, Bar::Total})
    {
        const int i = bar == Bar::File ? 0 : 1;
        const CViewMailbox::CBarReport& report = batch.Of(bar);
        if (report.nHigh)
        {
            // The bar counts in int: a larger amount is shifted right until it fits, and every position of this
            // range by the same amount, which keeps the ratio.
            int nShift = 0;
            while ((*report.nHigh >> nShift) > static_cast<uint64_t>(INT_MAX))
            {
                ++nShift;
            }
            ShiftOf(bar) = nShift;
            reports.bars[i].nHigh = static_cast<int>(*report.nHigh >> nShift);
            m_nRange[i] = *report.nHigh;
            bMoved = true;
        }
        if (report.nPos)
        {
            const uint64_t nScaled = *report.nPos >> ShiftOf(bar);
            reports.bars[i].nPos = static_cast<int>(std::min<uint64_t>(nScaled, INT_MAX));
            m_nPos[i] = *report.nPos;
            bMoved = true;
        }
    }
    // A new file: the file bar still holds the last one's end until the new file's first step reports.
    if (batch.Of(Bar::Total).nPos && !batch.Of(Bar::File).nPos)
    {
        m_nPos[0] = 0;
    }
    if (batch.counts)
    {
        m_counts = *batch.counts;
    }
    if (bMoved && m_nRange[1] != 0)
    {
        const double dFileFraction =
            m_nRange[0] == 0 ? 0.0
                             : static_cast<double>(static_cast<long double>(std::min(m_nPos[0], m_nRange[0])) /
                                                   static_cast<long double>(m_nRange[0]));
        m_figures.Update(now, m_nPos[1], m_nRange[1], dFileFraction, m_counts);
        reports.strFigures = m_figures.FiguresPart();
    }
    reports.events = std::move(batch.events);
    return reports;
}

void CWindowCore::SetStatus(const std::string& strText)
{
    m_mailbox.PostEvent(CViewMailbox::CEvent::EKind::Status, strText);
}

void CWindowCore::SetProgressRange(Bar bar, uint64_t nHigh)
{
    m_mailbox.PostRange(bar, nHigh);
}

void CWindowCore::SetProgressPos(Bar bar, uint64_t nPos)
{
    m_mailbox.PostPos(bar, nPos);
}

void CWindowCore::SetTransferCounts(const CTransferCounts& counts)
{
    m_mailbox.PostCounts(counts);
}

std::optional<std::string> CWindowCore::GetSelectedMirror()
{
    return MirrorAt(m_mirrors, GetMirrorSelection());
}

std::vector<std::string> CWindowCore::GetOtherMirrors()
{
    return OtherMirrors(m_mirrors, GetMirrorSelection());
}

void CWindowCore::ShowPlayState()
{
    m_mailbox.PostEvent(CViewMailbox::CEvent::EKind::PlayState);
}

void CWindowCore::ShowErrorDetail(const std::string& strText)
{
    m_mailbox.PostEvent(CViewMailbox::CEvent::EKind::ErrorDetail, strText);
}
