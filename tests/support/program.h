#pragma once

#include "support/text_lines.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// What a finished run of the program left: its exit status and what it wrote.
struct ProgramResult
{
    int nStatus = -1; // exit status, or 128 + signal
    std::string strOut;
    std::string strErr;
};

// The program (or another executable) started in folder with the given arguments, in this process's
// environment with the "NAME=value" entries of environment added or replaced; stdout and stderr go to files
// beside the folder (<folder>.out, <folder>.err; with output given, <output>.out and <output>.err), stdin is
// /dev/null. Killed on destruction when still running.
class CProgram
{
public:
    CProgram(const std::filesystem::path& folder, const std::vector<std::string>& args,
             const std::filesystem::path& program = VARNHOLT_PROGRAM, const std::vector<std::string>& environment = {},
             const std::filesystem::path& output = {});
    ~CProgram();
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    // What it has written to stdout so far.
    std::string Out() const;
    // What it has written to stderr so far.
    std::string Err() const;
    void Signal(int nSignal);
    // Whether it is still running (it is reaped when it has ended).
    bool IsRunning();
    ProgramResult Wait();

private:
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = -1;
    int m_nStatus = -1;
};

// Lets program run until pred holds (asked about every half millisecond, for at most 60 s), then kills it
// (SIGKILL) and reaps it. False when the program ended before that.
bool KillWhen(CProgram& program, const std::function<bool()>& pred);

ProgramResult RunProgram(const std::filesystem::path& folder, const std::vector<std::string>& args,
                         const std::filesystem::path& program = VARNHOLT_PROGRAM,
                         const std::vector<std::string>& environment = {});

// Kills (SIGKILL) every process of this user whose current folder is folder: a run of the program there and
// whatever it started (a new updater, through wine too), which need not be the test's children. Returns how many.
int KillProcessesIn(const std::filesystem::path& folder);
