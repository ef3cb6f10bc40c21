#pragma once

#include "support/program.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The Windows program and its helper as this build was given them, and one wine session for the whole test run:
// a wine prefix made once in a temporary folder and one wineserver kept running until the run ends (a wineserver
// per process would cost a second or more each). Without wine or without the program, every test is skipped with
// SkipReason() as the reason.
class CWineSession
{
public:
    CWineSession();
    ~CWineSession();
    CWineSession(const CWineSession&) = delete;
    CWineSession& operator=(const CWineSession&) = delete;

    // The session of this run; made on first use.
    static CWineSession& Get();

    // Why the programs cannot run here; empty when they can.
    const std::string& SkipReason() const { return m_strSkipReason; }
    const std::filesystem::path& Program() const { return m_program; }
    const std::filesystem::path& HoldFile() const { return m_holdFile; }

    // Starts a Windows program through wine in folder (its current folder), as CProgram does, with the
    // "NAME=value" entries of environment added to the session's and its output where CProgram puts it for output.
    std::unique_ptr<CProgram> Start(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                    const std::filesystem::path& program,
                                    const std::vector<std::string>& environment = {},
                                    const std::filesystem::path& output = {}) const;
    // ZentorUpdate.exe run to its end in folder; a crash (see ExpectNoCrash) fails the test.
    ProgramResult Run(const std::filesystem::path& folder, const std::vector<std::string>& args) const;

private:
    std::filesystem::path m_wine;
    std::filesystem::path m_wineserver;
    std::filesystem::path m_program;
    std::filesystem::path m_holdFile;
    std::unique_ptr<TempDir> m_pPrefixRoot;
    std::vector<std::string> m_environment;
    std::string m_strSkipReason;
};

// What shows that a Windows program's run crashed, whatever status its case expects, one line each: wine's report
// of an unhandled exception, or a run that printed its closing line and still ended with another status than 0
// (a fault as its threads end, after the work was done). Empty when there is none.
std::string CrashSigns(const ProgramResult& result);
// Fails the running test when CrashSigns finds anything.
void ExpectNoCrash(const ProgramResult& result);

// The name a Windows program gives a Linux path through wine's Z: drive, which maps the root folder.
std::string WindowsPath(const std::filesystem::path& path);

// Text with the Windows line end CR LF as LF.
std::string WithUnixLineEnds(std::string strText);
