#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The tests' one wait: checks condition until it holds, for at most nTimeoutMs, and returns its last value. Between
// two looks it runs between, or without one sleeps 20 ms: for what another process does (a line in a log, a file
// it writes), which gives no event to wait on. A window's event loop is run by WaitFor (event_wait.h).
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs = 30000,
               const std::function<void()>& between = {});

// Runs a shell command (an independent tool such as unzip or zip); returns its exit status, -1 when it could not
// run or was killed. pOutput receives what it wrote to standard output and standard error.
int RunTool(const std::string& strCommand, std::string* pOutput = nullptr);

// The manifest checksum written the slow way, independently of the program's kernel: byte i lands in bit
// position 8 * (i % 4) of a little-endian word, words summed modulo 2^32.
uint32_t ReferenceSum(std::string_view bytes);

// Bytes of other content than strOriginal that the additive manifest checksum cannot tell from it: strEvil padded
// to whole 32-bit words, then one word that restores the original's sum.
std::string ForgeChecksum(const std::string& strOriginal, std::string strEvil);

// Makes writes past nBytes fail as on a full disk (EFBIG instead of the SIGXFSZ signal) until destruction.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(unsigned long long nBytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool IsSet() const { return m_bSet; }

private:
    unsigned long long m_nOldCur = 0;
    void (*m_pOldHandler)(int) = nullptr;
    bool m_bSet = false;
};
