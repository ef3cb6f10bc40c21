#include "update/zip/zip_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{

uint32_t DosOf(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    const auto dwDate = static_cast<uint32_t>(((nYear - 1980) << 9) | (nMonth << 5) | nDay);
    const auto dwTime = static_cast<uint32_t>((nHour << 11) | (nMinute << 5) | (nSecond / 2));
    return (dwDate << 16) | dwTime;
}

std::time_t MktimeOf(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    std::tm local{};
    local.tm_year = nYear - 1900;
    local.tm_mon = nMonth - 1;
    local.tm_mday = nDay;
    local.tm_hour = nHour;
    local.tm_min = nMinute;
    local.tm_sec = nSecond;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

// A DOS time is the local time mktime makes of it, also on the days the clocks change and for every entry of one
// half hour after the first (whose offset is kept), whatever order they come in.
TEST(ZipFormatTest, DosTimesAreTheLocalTimesMktimeMakes)
{
#ifndef _WIN32
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
#endif
    // Days of a year no other test unpacks: the clocks go forward on 30 March 2031 and back on 26 October 2031.
    const int days[][3] = {{2031, 3, 30}, {2031, 10, 26}, {2031, 7, 1}};
    for (const auto& day : days)
    {
        for (int nPass = 0; nPass < 2; ++nPass)
        {
            for (int nMinute = 0; nMinute < 24 * 60; nMinute += 7)
            {
                const int nHour = nMinute / 60;
                const int nSecond = (nMinute * 13) % 60 & ~1;
                const uint32_t dwDos = DosOf(day[0], day[1], day[2], nHour, nMinute % 60, nSecond);
                EXPECT_EQ(FromDosDateTime(dwDos), MktimeOf(day[0], day[1], day[2], nHour, nMinute % 60, nSecond))
                    << day[0] << "-" << day[1] << "-" << day[2] << " " << nHour << ":" << nMinute % 60 << ":"
                    << nSecond << " pass " << nPass;
            }
        }
    }
    EXPECT_EQ(FromDosDateTime(DosOf(2031, 13, 1, 0, 0, 0)), -1);
}
