#include "app/console_stream.h"

#include <windows.h>

#include <io.h>

namespace
{

HANDLE HandleOf(std::FILE* pStream)
{
    const int fd = ::_fileno(pStream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

} // namespace

bool IsTerminal(std::FILE* pStream)
{
    if (pStream == nullptr)
    {
        return false;
    }
    const HANDLE hStream = HandleOf(pStream);
    DWORD nMode = 0;
    if (hStream == INVALID_HANDLE_VALUE || ::GetConsoleMode(hStream, &nMode) == 0)
    {
        return false; // a file or a pipe
    }
    // A console that does not take escape sequences (before Windows 10) would print them: no line there.
    return (nMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(hStream, nMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace
{

bool HasHandle(DWORD nStdHandle)
{
    const HANDLE hStream = ::GetStdHandle(nStdHandle);
    return hStream != nullptr && hStream != INVALID_HANDLE_VALUE;
}

} // namespace

void AttachParentConsole(bool bAllocate)
{
    const bool bIn = HasHandle(STD_INPUT_HANDLE);
    const bool bOut = HasHandle(STD_OUTPUT_HANDLE);
    const bool bErr = HasHandle(STD_ERROR_HANDLE);
    if (bOut && bErr)
    {
        return; // redirected by the starter, or a console of our own
    }
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0 && !(bAllocate && ::AllocConsole() != 0))
    {
        return;
    }
    // The C streams follow the console's handles; a stream the starter redirected stays where it goes.
    if (!bOut && std::freopen("CONOUT$", "w", stdout) != nullptr)
    {
        ::SetStdHandle(STD_OUTPUT_HANDLE, HandleOf(stdout));
    }
    if (!bErr && std::freopen("CONOUT$", "w", stderr) != nullptr)
    {
        std::setvbuf(stderr, nullptr, _IONBF, 0);
        ::SetStdHandle(STD_ERROR_HANDLE, HandleOf(stderr));
    }
    if (!bIn && std::freopen("CONIN$", "r", stdin) != nullptr)
    {
        ::SetStdHandle(STD_INPUT_HANDLE, HandleOf(stdin));
    }
}

CConsoleOutput::CConsoleOutput()
{
    // The code page belongs to the console, which outlives the program: it is set back at the end.
    const UINT nCodePage = ::GetConsoleOutputCP();
    if (nCodePage != 0 && nCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0)
    {
        m_nPreviousCodePage = nCodePage;
    }
}

CConsoleOutput::~CConsoleOutput()
{
    if (m_nPreviousCodePage != 0)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::SetConsoleOutputCP(m_nPreviousCodePage);
    }
}
