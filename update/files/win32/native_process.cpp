/*
 * Starts child processes on Windows, waits for them or ends them, and learns through an event
 * whether a child has reported. CChildProcess::Start builds a quoted command line, a merged
 * environment block and a list of handles to inherit, then keeps the process handle that WaitFor
 * and Kill work on. CStartReport keeps two handles to one event: Send signals an event through the
 * handle value it is given, while Wait watches both the event and the child. Create must have
 * succeeded before that Wait is used. Both classes own their handles and close them when
 * destroyed.
 */
#include "update/files/native_process.h"

#include "update/files/native_fs.h"
#include "win32_error.h"

#include <algorithm>
#include <cwctype>
#include <utility>

namespace
{

HANDLE HandleOf(intptr_t n)
{
    return reinterpret_cast<HANDLE>(n);
}

// One argument as CommandLineToArgvW (and the C runtime) reads it back: quoted when it holds white space or a
// quote, a quote escaped, and the backslashes before a quote or the closing quote doubled.
void AppendQuoted(std::wstring& strLine, const std::wstring& strArg)
{
    if (!strLine.empty())
    {
        strLine += L' ';
    }
    // An empty argument must still be written as a pair of quotes, or the child would not see it
    // at all.
    if (!strArg.empty() && strArg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    {
        strLine += strArg;
        return;
    }
    strLine += L'"';
    for (auto it = strArg.begin();; ++it)
    {
        std::size_t nBackslashes = 0;
        while (it != strArg.end() && *it == L'\\')
        {
            ++it;
            ++nBackslashes;
        }
        if (it == strArg.end())
        {
            strLine.append(nBackslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
        {
            strLine.append(nBackslashes * 2 + 1, L'\\');
        }
        else
        {
            strLine.append(nBackslashes, L'\\');
        }
        strLine += *it;
    }
    strLine += L'"';
}

// The name of an environment entry "NAME=value", letter case as Windows compares it (an entry may begin with '=').
std::wstring EntryName(const std::wstring& strEntry)
{
    // The search starts at index 1 so that a leading '=' stays part of the name: "=C:=C:\dir"
    // gives "=C:". An entry without a later '=' is taken whole.
    const std::size_t nEquals = strEntry.find(L'=', 1);
    std::wstring strName = strEntry.substr(0, nEquals);
    std::transform(strName.begin(), strName.end(), strName.begin(), [](wchar_t c) { return std::towupper(c); });
    return strName;
}

// This process's environment without the entries named as one of additions, then additions: a block of
// NUL-ended entries ended by one more NUL.
std::wstring EnvironmentBlock(const std::vector<std::string>& additions)
{
    std::vector<std::wstring> added;
    std::vector<std::wstring> names;
    for (const std::string& strEntry : additions)
    {
        added.push_back(NativePath(strEntry).native());
        names.push_back(EntryName(added.back()));
    }
    std::wstring strBlock;
    if (wchar_t* pBlock = ::GetEnvironmentStringsW())
    {
        // Each step skips one entry and its NUL; the empty string that ends the block stops the
        // loop. With the addition "PATH=y", the entries "A=1" and "Path=x" leave "A=1" followed by
        // "PATH=y".
        for (const wchar_t* p = pBlock; *p != L'\0'; p += std::wcslen(p) + 1)
        {
            const std::wstring strEntry = p;
            if (std::find(names.begin(), names.end(), EntryName(strEntry)) == names.end())
            {
                strBlock += strEntry;
                strBlock += L'\0';
            }
        }
        ::FreeEnvironmentStringsW(pBlock);
    }
    for (const std::wstring& strEntry : added)
    {
        strBlock += strEntry;
        strBlock += L'\0';
    }
    strBlock += L'\0';
    return strBlock;
}

} // namespace

// Closing the handle does not end the process: a child still running goes on by itself.
CChildProcess::~CChildProcess()
{
    if (m_nNative != kNone)
    {
        ::CloseHandle(HandleOf(m_nNative));
    }
}

// The source is left with kNone, so that just one object closes the handle.
CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : m_nNative(std::exchange(other.m_nNative, kNone)), m_nStatus(other.m_nStatus)
{
}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept
{
    if (this != &other)
    {
        if (m_nNative != kNone)
        {
            ::CloseHandle(HandleOf(m_nNative));
        }
        m_nNative = std::exchange(other.m_nNative, kNone);
        m_nStatus = other.m_nStatus;
    }
    return *this;
}

bool CChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::vector<intptr_t>& inherit,
                          std::string& strError)
{
    const auto fail = [&](DWORD dwError)
    {
        strError = "cannot start " + Utf8Path(program) + ": " + std::to_string(dwError);
        FailWithLastError();
        return false;
    };
    std::wstring strCommandLine;
    AppendQuoted(strCommandLine, program.native());
    for (const std::string& strArg : arguments)
    {
        AppendQuoted(strCommandLine, NativePath(strArg).native());
    }
    std::wstring strEnvironment = EnvironmentBlock(environment);

    // Only the handles named are inherited (a list of them, not every inheritable one), and the standard ones,
    // as inheritable copies.
    std::vector<HANDLE> handles;
    // A handle in the inherit list must itself be inheritable, so the flag is set here and cleared
    // again once the child has been started or refused.
    for (intptr_t n : inherit)
    {
        ::SetHandleInformation(HandleOf(n), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        handles.push_back(HandleOf(n));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    std::vector<HANDLE> copies;
    HANDLE hStd[3] = {nullptr, nullptr, nullptr};
    const DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool bStd = false;
    for (int i = 0; i < 3; ++i)
    {
        // A standard handle that is missing or cannot be copied is left out, and its slot stays
        // null.
        const HANDLE hOwn = ::GetStdHandle(kStd[i]);
        if (hOwn != nullptr && hOwn != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(::GetCurrentProcess(), hOwn, ::GetCurrentProcess(), &hStd[i], 0, TRUE,
                              DUPLICATE_SAME_ACCESS))
        {
            copies.push_back(hStd[i]);
            handles.push_back(hStd[i]);
            bStd = true;
        }
    }
    if (bStd)
    {
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = hStd[0];
        startup.StartupInfo.hStdOutput = hStd[1];
        startup.StartupInfo.hStdError = hStd[2];
    }
    // This first call has no buffer and is expected to fail; it only tells how many bytes the list
    // needs.
    SIZE_T nAttributeBytes = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &nAttributeBytes);
    std::vector<unsigned char> attributes(nAttributeBytes);
    auto* pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    // The list keeps a pointer to the elements of handles, not a copy, so that vector must not
    // change or go away before CreateProcessW has returned.
    bool bList = !handles.empty() && ::InitializeProcThreadAttributeList(pList, 1, 0, &nAttributeBytes) &&
                 ::UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                             handles.size() * sizeof(HANDLE), nullptr, nullptr);
    if (bList)
    {
        startup.lpAttributeList = pList;
    }
    PROCESS_INFORMATION info{};
    // The command line is passed as writable memory because CreateProcessW may change it in place.
    // The Unicode flag is needed for the wide environment block, and the extended flag for the
    // attribute list in startup.
    const BOOL bStarted =
        ::CreateProcessW(program.c_str(), strCommandLine.data(), nullptr, nullptr, bList ? TRUE : FALSE,
                         CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, strEnvironment.data(), nullptr,
                         &startup.StartupInfo, &info);
    // Taken before the cleanup below, whose own calls may replace the last error.
    const DWORD dwError = bStarted ? 0 : ::GetLastError();
    if (bList)
    {
        ::DeleteProcThreadAttributeList(pList);
    }
    for (HANDLE h : copies)
    {
        ::CloseHandle(h);
    }
    // Programs started later (the game) get none of them.
    for (intptr_t n : inherit)
    {
        ::SetHandleInformation(HandleOf(n), HANDLE_FLAG_INHERIT, 0);
    }
    if (!bStarted)
    {
        return fail(dwError);
    }
    ::CloseHandle(info.hThread);
    if (m_nNative != kNone)
    {
        ::CloseHandle(HandleOf(m_nNative));
    }
    m_nNative = reinterpret_cast<intptr_t>(info.hProcess);
    // An object may be started again: a status kept from the earlier child would make WaitFor
    // answer for the new one at once.
    m_nStatus.reset();
    return true;
}

std::optional<int> CChildProcess::WaitFor(std::chrono::milliseconds timeout)
{
    // Once stored, the status is given again without asking the system.
    if (m_nStatus || m_nNative == kNone)
    {
        return m_nStatus;
    }
    const DWORD dwWait = ::WaitForSingleObject(HandleOf(m_nNative), static_cast<DWORD>(timeout.count()));
    if (dwWait == WAIT_TIMEOUT)
    {
        return std::nullopt;
    }
    DWORD dwCode = 255;
    // A failed wait or an unreadable exit code counts as ended with 255, so the caller does not
    // wait on it again.
    if (dwWait != WAIT_OBJECT_0 || !::GetExitCodeProcess(HandleOf(m_nNative), &dwCode))
    {
        dwCode = 255;
    }
    m_nStatus = static_cast<int>(dwCode);
    return m_nStatus;
}

int CChildProcess::Wait()
{
    // INFINITE - 1 is the longest wait that can still time out, about 49.7 days; the loop then
    // simply waits again.
    while (!WaitFor(std::chrono::milliseconds(INFINITE - 1)))
    {
    }
    return m_nStatus.value_or(255);
}

void CChildProcess::Kill()
{
    if (m_nNative != kNone && !m_nStatus)
    {
        ::TerminateProcess(HandleOf(m_nNative), 1);
        // TerminateProcess only begins the end; the wait makes sure the process is gone before
        // Kill returns, and stores its status.
        Wait();
    }
}

void CChildProcess::AskToEnd() {}

CStartReport::~CStartReport()
{
    CloseChildEnd();
    if (m_nOwnEnd != kNone)
    {
        ::CloseHandle(HandleOf(m_nOwnEnd));
    }
}

bool CStartReport::Create(std::string& strError)
{
    // A manual-reset event stays set once signalled, so a report sent before Wait looks is not
    // lost, and looking at it does not use it up.
    const HANDLE hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hChild = nullptr;
    // The child's handle is not inheritable yet; Start makes it so when it is named in inherit.
    if (hEvent == nullptr || !::DuplicateHandle(::GetCurrentProcess(), hEvent, ::GetCurrentProcess(), &hChild, 0, FALSE,
                                                DUPLICATE_SAME_ACCESS))
    {
        strError = "cannot make an event: " + std::to_string(::GetLastError());
        if (hEvent != nullptr)
        {
            ::CloseHandle(hEvent);
        }
        return false;
    }
    m_nOwnEnd = reinterpret_cast<intptr_t>(hEvent);
    m_nChildEnd = reinterpret_cast<intptr_t>(hChild);
    return true;
}

void CStartReport::CloseChildEnd()
{
    if (m_nChildEnd != kNone)
    {
        ::CloseHandle(HandleOf(m_nChildEnd));
        m_nChildEnd = kNone;
    }
}

CStartReport::EWait CStartReport::Wait(CChildProcess& child, std::chrono::milliseconds timeout, std::stop_token stop)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (stop.stop_requested())
        {
            return EWait::Stopped;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            return EWait::TimedOut;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Waiting in slices of at most 50 ms lets a stop request or the child's end be noticed
        // soon. The added 1 makes up for the cast rounding down: with 0.4 ms left it waits 1 ms
        // instead of spinning with 0, with 120 ms left it waits 50.
        if (::WaitForSingleObject(HandleOf(m_nOwnEnd), static_cast<DWORD>(std::min<int64_t>(left.count() + 1, 50))) ==
            WAIT_OBJECT_0)
        {
            return EWait::Reported;
        }
        if (child.WaitFor(std::chrono::milliseconds(0)))
        {
            // The child may have reported and ended after the wait above timed out, so the event
            // is looked at once more before the child counts as ended without a report.
            return ::WaitForSingleObject(HandleOf(m_nOwnEnd), 0) == WAIT_OBJECT_0 ? EWait::Reported : EWait::Ended;
        }
    }
}

// The handle is closed even when signalling fails, so nEnd must not be used after this call.
bool CStartReport::Send(intptr_t nEnd)
{
    const bool bSent = ::SetEvent(HandleOf(nEnd)) != 0;
    ::CloseHandle(HandleOf(nEnd));
    return bSent;
}

// Clears the inherit flag, so that programs this process starts do not receive the handle by
// general inheritance.
bool CStartReport::Keep(intptr_t nEnd)
{
    return ::SetHandleInformation(HandleOf(nEnd), HANDLE_FLAG_INHERIT, 0) != 0;
}

// TerminateProcess ends the process without running destructors or exit handlers; ExitProcess is
// reached only if that call fails.
void KillOwnProcess()
{
    ::TerminateProcess(::GetCurrentProcess(), 137);
    ::ExitProcess(137);
}

std::optional<std::string> TakeEnvironmentVariable(const char* pszName)
{
    const std::wstring strName = NativePath(pszName).native();
    // Without a buffer the length includes the closing NUL, while the second call's does not: for
    // "abc" they are 4 and 3. A variable set to nothing gives 1, so it is told apart from a
    // missing one.
    const DWORD dwLength = ::GetEnvironmentVariableW(strName.c_str(), nullptr, 0);
    if (dwLength == 0)
    {
        return std::nullopt;
    }
    std::wstring strValue(dwLength, L'\0');
    const DWORD dwRead = ::GetEnvironmentVariableW(strName.c_str(), strValue.data(), dwLength);
    ::SetEnvironmentVariableW(strName.c_str(), nullptr);
    // The value grew between the two calls and did not fit; the variable has been removed all the
    // same.
    if (dwRead >= dwLength)
    {
        return std::nullopt;
    }
    strValue.resize(dwRead);
    return Utf8Path(std::filesystem::path(strValue));
}

int64_t OwnProcessId()
{
    return static_cast<int64_t>(::GetCurrentProcessId());
}

bool WaitForProcessEnd(int64_t nPid, std::chrono::milliseconds timeout)
{
    // SYNCHRONIZE is the one right that waiting needs.
    const HANDLE hProcess = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(nPid));
    if (hProcess == nullptr)
    {
        // Gone already (or not ours to ask about: then its file is not known to be free).
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool bEnded = ::WaitForSingleObject(hProcess, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    ::CloseHandle(hProcess);
    return bEnded;
}
