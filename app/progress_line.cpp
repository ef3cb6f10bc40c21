#include "app/progress_line.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace
{

constexpr int kBarWidth = 20;
// A sample at most this often: the window holds a bounded number of them however often the run reports.
constexpr auto kSampleEvery = std::chrono::milliseconds(100);

} // namespace

CProgressLine::CProgressLine(CTransferCounts start, Clock::time_point started) : m_start(start), m_started(started) {}

std::string CProgressLine::FormatBytes(uint64_t nBytes)
{
    if (nBytes < 1024)
    {
        return std::to_string(nBytes) + " B";
    }
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double dValue = static_cast<double>(nBytes) / 1024;
    std::size_t nUnit = 0;
    while (dValue >= 1024 && nUnit + 1 < std::size(units))
    {
        dValue /= 1024;
        ++nUnit;
    }
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.1f %s", dValue, units[nUnit]);
    return szText;
}

std::string CProgressLine::FormatDuration(std::chrono::seconds duration)
{
    const int64_t nSeconds = std::max<int64_t>(0, duration.count());
    char szText[32];
    if (nSeconds >= 3600)
    {
        std::snprintf(szText, sizeof szText, "%" PRId64 ":%02d:%02d", nSeconds / 3600,
                      static_cast<int>(nSeconds / 60 % 60), static_cast<int>(nSeconds % 60));
    }
    else
    {
        std::snprintf(szText, sizeof szText, "%d:%02d", static_cast<int>(nSeconds / 60),
                      static_cast<int>(nSeconds % 60));
    }
    return szText;
}

std::string CProgressLine::Update(Clock::time_point now, uint64_t nFile, uint64_t nFiles, double dFileFraction,
                                  CTransferCounts counts)
{
    // One file has several steps on the same bar (its download, then its unpacking): its share only grows.
    if (nFile != m_nFile)
    {
        m_nFile = nFile;
        m_dFileFraction = 0;
    }
    m_dFileFraction =
        std::max(m_dFileFraction, std::isfinite(dFileFraction) ? std::clamp(dFileFraction, 0.0, 1.0) : 0.0);
    const double dFraction = m_dFileFraction;
    // The file being handled counts with the fraction of its step; the last one counts whole once its step ends.
    const uint64_t nDone = nFile == 0 ? 0 : (nFile >= nFiles && dFraction >= 1.0 ? nFiles : nFile - 1);
    const double dWork = nFile == 0 ? 0.0 : static_cast<double>(nFile - 1) + dFraction;
    const double dTotal = static_cast<double>(nFiles);
    const double dShare = nFiles == 0 ? 0.0 : std::clamp(dWork / dTotal, 0.0, 1.0);
    const uint64_t nReceived = counts.nReceived - m_start.nReceived;
    const uint64_t nAnnounced = std::max(counts.nAnnounced - m_start.nAnnounced, nReceived);

    if (m_samples.empty() || now - m_samples.back().at >= kSampleEvery)
    {
        m_samples.push_back({now, dWork, nReceived});
    }
    // The oldest sample kept is the last one at or before the window's start, so the window is covered whole.
    while (m_samples.size() > 2 && now - m_samples[1].at >= kWindow)
    {
        m_samples.pop_front();
    }

    const int nPercent = static_cast<int>(dShare * 100);
    const int nFilled = static_cast<int>(dShare * kBarWidth);
    char szPercent[8];
    std::snprintf(szPercent, sizeof szPercent, "%3d%%", nPercent);
    const std::string strBar = "[" + std::string(static_cast<std::size_t>(nFilled), '#') +
                               std::string(static_cast<std::size_t>(kBarWidth - nFilled), '.') + "] " + szPercent +
                               "  ";
    const std::string strFiles = std::to_string(nDone) + "/" + std::to_string(nFiles) + " files";
    m_strStepPart = strBar + strFiles;
    m_strFigures = strFiles + "  " + FormatBytes(nReceived) + " of " + FormatBytes(nAnnounced);

    const CSample& oldest = m_samples.front();
    const double dSpan = std::chrono::duration<double>(now - oldest.at).count();
    if (now - m_started >= kSettled && dSpan >= 1.0)
    {
        const double dBytesPerSecond = static_cast<double>(nReceived - oldest.nReceived) / dSpan;
        m_strFigures += "  " + FormatBytes(static_cast<uint64_t>(dBytesPerSecond)) + "/s";
        const double dWorkPerSecond = (dWork - oldest.dWork) / dSpan;
        if (dWorkPerSecond > 0 && nFiles > 0)
        {
            const double dLeft = std::max(0.0, dTotal - dWork) / dWorkPerSecond;
            // A run that barely moves has no time left worth showing.
            if (dLeft < 100.0 * 3600)
            {
                m_strFigures +=
                    "  " + FormatDuration(std::chrono::seconds(static_cast<int64_t>(std::ceil(dLeft)))) + " left";
            }
        }
    }
    return strBar + m_strFigures;
}
