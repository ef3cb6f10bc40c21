// Ctrl+C, Ctrl+Break and closing the console stop a console run on Windows: the system's handler thread only
// wakes the thread that waits for the run, and a close waits for the run's end before the process goes.

#include "app/console_stop.h"
#include "app/console_stream.h"
#include "app/win32/console_control.h"
#include "win32_test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace
{

constexpr const wchar_t* kConsoleVariable = L"SHELL_TEST_OWN_CONSOLE";

// What the waiting thread woke with after the event was generated in this process's console, or "none".
std::string WakeOn(DWORD nEvent)
{
    CConsoleStop stop;
    if (!stop.CanWait())
    {
        return "cannot wait";
    }
    std::future<int> woken = std::async(std::launch::async, [&stop] { return stop.WaitForStopOrEnd(); });
    std::string strHow;
    if (::GenerateConsoleCtrlEvent(nEvent, 0) == 0)
    {
        const DWORD nError = ::GetLastError();
        // wine 8 generates Ctrl+C only: deliver Ctrl+Break as the system does, on a thread of its own.
        if (!IsWine() || nEvent != CTRL_BREAK_EVENT)
        {
            stop.NotifyRunEnded();
            return "cannot generate: " + std::to_string(nError);
        }
        std::thread([nEvent] { OnConsoleControl(nEvent); }).detach();
        strHow = " (delivered by the test)";
    }
    if (woken.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        stop.NotifyRunEnded();
        return "none";
    }
    return std::to_string(woken.get()) + strHow;
}

// Started again by a test in a console of its own (an event generated there reaches no other process), this
// program reports what Ctrl+C and Ctrl+Break did and how the console's output code page went, instead of running
// the tests.
const bool g_bInOwnConsole = []()
{
    wchar_t szReport[32768] = {};
    if (::GetEnvironmentVariableW(kConsoleVariable, szReport, 32768) == 0)
    {
        return false;
    }
    std::string strReport = "ctrl_c=" + WakeOn(CTRL_C_EVENT) + "\n";
    strReport += "ctrl_break=" + WakeOn(CTRL_BREAK_EVENT) + "\n";
    const UINT nBefore = ::GetConsoleOutputCP();
    UINT nDuring = 0;
    {
        const CConsoleOutput output;
        nDuring = ::GetConsoleOutputCP();
    }
    strReport += "code_pages=" + std::to_string(nBefore) + " " + std::to_string(nDuring) + " " +
                 std::to_string(::GetConsoleOutputCP()) + "\n";
    strReport += std::string("stderr_terminal=") + (IsTerminal(stderr) ? "1" : "0") + "\n";
    WriteWholeFile(szReport, strReport);
    ::ExitProcess(0);
}();

TEST(ConsoleStop, CtrlCAndCtrlBreakWakeTheWaitingThread)
{
    ASSERT_FALSE(g_bInOwnConsole);
    CTestFolder folder;
    const std::filesystem::path report = folder / L"console.txt";
    ASSERT_EQ(RunTestProgramAgain(L"", kConsoleVariable, report.native(), CREATE_NEW_CONSOLE), 0);
    const std::string strReport = ReadWholeFile(report);
    EXPECT_NE(strReport.find("ctrl_c=" + std::to_string(CConsoleStop::kInterrupt) + "\n"), std::string::npos)
        << strReport;
    EXPECT_NE(strReport.find("ctrl_break=" + std::to_string(CConsoleStop::kBreak) + (IsWine() ? " (" : "\n")),
              std::string::npos)
        << strReport;
}

TEST(ConsoleStop, TheRunsEndWakesTheWaitingThreadWithNoRequest)
{
    CConsoleStop stop;
    ASSERT_TRUE(stop.CanWait());
    std::future<int> woken = std::async(std::launch::async, [&stop] { return stop.WaitForStopOrEnd(); });
    stop.NotifyRunEnded();
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(woken.get(), 0);
}

// Closing the console window cannot be done from a test; the system would call the handler on a thread of its
// own, as this test does.
TEST(ConsoleStop, ACloseStopsTheRunAndHoldsTheProcessUntilTheRunHasEnded)
{
    std::optional<CConsoleStop> stop(std::in_place);
    ASSERT_TRUE(stop->CanWait());
    std::future<int> woken = std::async(std::launch::async, [&stop] { return stop->WaitForStopOrEnd(); });
    std::future<BOOL> handled = std::async(std::launch::async, [] { return OnConsoleControl(CTRL_CLOSE_EVENT); });
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(woken.get(), CConsoleStop::kTerminate);
    // The run is still going: returning now would let the system end the process in the middle of it.
    EXPECT_EQ(handled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    stop.reset();
    // Released by the end of the run, well before the system's own limit would have done it.
    ASSERT_EQ(handled.wait_for(std::chrono::milliseconds(kConsoleCloseGraceMs / 2)), std::future_status::ready);
    EXPECT_EQ(handled.get(), TRUE);
}

TEST(ConsoleStop, EventsThatAreNoStopKeepTheirDefault)
{
    const CConsoleStop stop;
    EXPECT_EQ(OnConsoleControl(CTRL_LOGOFF_EVENT), FALSE);
    EXPECT_EQ(OnConsoleControl(CTRL_SHUTDOWN_EVENT), FALSE);
}

TEST(ConsoleOutput, IsUtf8WhileItLastsAndTheConsolesCodePageAfter)
{
    CTestFolder folder;
    const std::filesystem::path report = folder / L"console.txt";
    ASSERT_EQ(RunTestProgramAgain(L"", kConsoleVariable, report.native(), CREATE_NEW_CONSOLE), 0);
    const std::string strReport = ReadWholeFile(report);
    const std::size_t nAt = strReport.find("code_pages=");
    ASSERT_NE(nAt, std::string::npos) << strReport;
    unsigned nBefore = 0, nDuring = 0, nAfter = 0;
    ASSERT_EQ(std::sscanf(strReport.c_str() + nAt, "code_pages=%u %u %u", &nBefore, &nDuring, &nAfter), 3);
    if (nBefore == 0 && IsWine())
    {
        GTEST_SKIP() << "wine 8 gives a new console no code page (and in a terminal keeps 437 after it was set)";
    }
    EXPECT_NE(nBefore, 0u);
    EXPECT_EQ(nDuring, static_cast<unsigned>(CP_UTF8));
    EXPECT_EQ(nAfter, nBefore);
    EXPECT_NE(strReport.find("stderr_terminal=1\n"), std::string::npos) << strReport;
}

TEST(ConsoleOutput, AFileIsNoTerminal)
{
    CTestFolder folder;
    std::FILE* pFile = ::_wfopen((folder / L"out.txt").c_str(), L"w");
    ASSERT_NE(pFile, nullptr);
    EXPECT_FALSE(IsTerminal(pFile));
    std::fclose(pFile);
    EXPECT_FALSE(IsTerminal(nullptr));
}

} // namespace
