#pragma once

#include "update/net/bandwidth.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

// The console's one progress line: how far the run is over all its files (a bar and a percentage), the files
// done of all, the bytes received of the bytes the transfers announced, and, once they mean something, the
// current speed and the time left, both taken over the last few seconds.
//
//   [########............]  40%  800/2000 files  3.1 MiB of 7.8 MiB  1.2 MiB/s  0:04 left
class CProgressLine
{
public:
    using Clock = std::chrono::steady_clock;

    // Speed and time left are taken over this much of the run's most recent progress...
    static constexpr std::chrono::seconds kWindow{5};
    // ... and shown only once the run has gone on at least this long.
    static constexpr std::chrono::seconds kSettled{3};

    // The counts of a process-wide transfer counter at the run's start, and when the run started.
    CProgressLine(CTransferCounts start, Clock::time_point started);

    // Where the run is at now: the 1-based number of the file it handles (0 before the first) of nFiles, how far
    // the current file's step is (0 to 1; a later step of the same file that starts again from 0 does not take
    // the bar back), and the process's transfer counts. Returns the line.
    std::string Update(Clock::time_point now, uint64_t nFile, uint64_t nFiles, double dFileFraction,
                       CTransferCounts counts);

    // The part of the last line that moves with the run's own steps (bar, percentage, files), without the
    // bytes, speed and time left.
    const std::string& StepPart() const { return m_strStepPart; }
    // The last line without its bar and percentage: the files, the bytes, and the speed and time left once they
    // mean something ("800/2000 files  3.1 MiB of 7.8 MiB  1.2 MiB/s  0:04 left"), for a view that draws its own
    // bars.
    const std::string& FiguresPart() const { return m_strFigures; }

    // "512 B", "4.0 KiB", "1.5 MiB", "2.0 GiB"
    static std::string FormatBytes(uint64_t nBytes);
    // "0:07", "12:34", "1:02:03"
    static std::string FormatDuration(std::chrono::seconds duration);

private:
    struct CSample
    {
        Clock::time_point at;
        double dWork;       // files done, the current one's fraction included
        uint64_t nReceived; // bytes received since the run started
    };

    const CTransferCounts m_start;
    const Clock::time_point m_started;
    std::deque<CSample> m_samples;
    uint64_t m_nFile = 0;       // the file of the last update
    double m_dFileFraction = 0; // the most of it done so far
    std::string m_strStepPart;
    std::string m_strFigures;
};
