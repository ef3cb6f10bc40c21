#include "support/tools.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs, const std::function<void()>& between)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return condition();
        }
        if (between)
        {
            between();
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

int RunTool(const std::string& strCommand, std::string* pOutput)
{
    FILE* pipe = ::popen((strCommand + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
    {
        return -1;
    }
    std::string strOutput;
    char buffer[4096];
    std::size_t n = 0;
    // Read to the end before pclose, so the command cannot block on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    {
        strOutput.append(buffer, n);
    }
    const int nStatus = ::pclose(pipe);
    if (pOutput != nullptr)
    {
        *pOutput = strOutput;
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long nBytes)
{
    struct rlimit limit
    {
    };
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
    {
        return;
    }
    m_nOldCur = limit.rlim_cur;
    m_pOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    limit.rlim_cur = nBytes;
    m_bSet = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    struct rlimit limit
    {
    };
    if (m_bSet && ::getrlimit(RLIMIT_FSIZE, &limit) == 0)
    {
        limit.rlim_cur = m_nOldCur;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (m_pOldHandler != SIG_ERR)
    {
        std::signal(SIGXFSZ, m_pOldHandler);
    }
}

std::string ForgeChecksum(const std::string& strOriginal, std::string strEvil)
{
    // Rounds up to a multiple of 4: 5 becomes 8, 8 stays.
    strEvil.resize((strEvil.size() + 3) / 4 * 4, ' ');
    // The difference wraps modulo 2^32: sums 5 and 7 give 0xFFFFFFFE, and adding 7 returns to 5.
    // Appended low byte first at a word boundary, it counts as exactly one word.
    const uint32_t dwFix = ReferenceSum(strOriginal) - ReferenceSum(strEvil);
    for (int i = 0; i < 4; ++i)
    {
        strEvil.push_back(static_cast<char>((dwFix >> (8 * i)) & 0xFF));
    }
    return strEvil;
}
