/*
 * Checks the environment that is set up before the web engine starts. A table drives
 * WithQuietChromiumFlags, which adds missing command-line switches, and forked children run
 * PrepareWebEngineEnvironment with or without root rights and report through their exit codes. The
 * last test looks at the test process itself, whose environment must have been prepared before the
 * tests run.
 */
#include "browser/qt/web_engine_environment.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Must stay above kFlagsCases, which copies it and keeps its c_str() pointer: both are initialised
// at start-up in order of definition.
const std::string kQuiet = "--disable-background-networking --disable-component-update --no-first-run";

struct FlagsCase
{
    const char* pszExisting;
    std::string expected;
};

// What exists stays in front, and only missing switches follow, in kQuiet's order: with
// --no-first-run given, just the other two are appended. A trailing space does not become a double
// one.
const FlagsCase kFlagsCases[] = {
    {"", kQuiet},
    {"--disable-gpu", "--disable-gpu " + kQuiet},
    {"--disable-gpu ", "--disable-gpu " + kQuiet},
    {"--no-first-run --disable-gpu", "--no-first-run --disable-gpu --disable-background-networking "
                                     "--disable-component-update"},
    {kQuiet.c_str(), kQuiet},
    // A switch that only starts like one of ours is a different switch.
    {"--disable-component-updates", "--disable-component-updates " + kQuiet},
};

void PrintTo(const FlagsCase& c, std::ostream* pOut)
{
    *pOut << '"' << c.pszExisting << '"';
}

class QuietChromiumFlags : public ::testing::TestWithParam<FlagsCase>
{
};

TEST_P(QuietChromiumFlags, AppendsWhatIsMissing)
{
    EXPECT_EQ(GetParam().expected, WithQuietChromiumFlags(GetParam().pszExisting));
}

INSTANTIATE_TEST_SUITE_P(Table, QuietChromiumFlags, ::testing::ValuesIn(kFlagsCases));

// Runs PrepareWebEngineEnvironment in a child process (so this process's environment stays as it is), as
// root or, when bDropRoot, as an unprivileged user; the child's exit code tells what it found:
// bit 0 the sandbox switch was not as expected, bit 1 the flags were not as expected.
int PrepareInChild(bool bDropRoot, const char* pszFlags)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Root is dropped before the call so that it sees the unprivileged user; 100 keeps a
        // failed drop apart from the result bits.
        if (bDropRoot && ::setuid(65534) != 0)
        {
            ::_exit(100);
        }
        ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        if (pszFlags)
        {
            ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", pszFlags, 1);
        }
        else
        {
            ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        }
        PrepareWebEngineEnvironment();
        const char* pszSandbox = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
        const bool bRoot = ::geteuid() == 0;
        const bool bSandboxRight = bRoot ? (pszSandbox && std::string(pszSandbox) == "1") : pszSandbox == nullptr;
        const char* pszNewFlags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // Shows only that the helper's result was stored; the table above checks that result.
        const bool bFlagsRight =
            pszNewFlags && std::string(pszNewFlags) == WithQuietChromiumFlags(pszFlags ? pszFlags : "");
        ::_exit((bSandboxRight ? 0 : 1) | (bFlagsRight ? 0 : 2));
    }
    int nStatus = 0;
    if (pid < 0 || ::waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus))
    {
        // No exit code to read: fork or waitpid failed, or a signal ended the child.
        return -1;
    }
    return WEXITSTATUS(nStatus);
}

TEST(WebEngineEnvironment, SandboxIsSwitchedOffOnlyForRoot)
{
    EXPECT_EQ(0, PrepareInChild(false, nullptr));
    EXPECT_EQ(0, PrepareInChild(false, "--disable-gpu"));
    if (::geteuid() == 0)
    {
        EXPECT_EQ(0, PrepareInChild(true, nullptr));
        EXPECT_EQ(0, PrepareInChild(true, "--disable-gpu"));
    }
}

TEST(WebEngineEnvironment, ThisProcessWasPrepared)
{
    const char* pszFlags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    ASSERT_NE(nullptr, pszFlags);
    // Adding the switches again changes nothing only if they are all there already.
    EXPECT_EQ(pszFlags, WithQuietChromiumFlags(pszFlags));
    if (::geteuid() == 0)
    {
        ASSERT_NE(nullptr, std::getenv("QTWEBENGINE_DISABLE_SANDBOX"));
        EXPECT_STREQ("1", std::getenv("QTWEBENGINE_DISABLE_SANDBOX"));
    }
}

} // namespace
