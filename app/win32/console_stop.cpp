#include "app/console_stop.h"

#include "app/win32/console_control.h"

#include <atomic>
#include <climits>

namespace
{

// Shared with the handler, which the system calls on a thread of its own: made once and never closed, so a
// handler still running while a CConsoleStop goes uses no closed handle.
struct CShared
{
    HANDLE hRequests = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr); // one count per request not yet taken
    HANDLE hEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);        // the run has ended
    HANDLE hFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);     // the CConsoleStop is gone
    std::atomic<int> nLastRequest{0};
};

CShared& Shared()
{
    static CShared shared;
    return shared;
}

int SignalOf(DWORD nEvent)
{
    switch (nEvent)
    {
    case CTRL_C_EVENT:
        return CConsoleStop::kInterrupt;
    case CTRL_BREAK_EVENT:
        return CConsoleStop::kBreak;
    case CTRL_CLOSE_EVENT:
        return CConsoleStop::kTerminate;
    default:
        return 0;
    }
}

} // namespace

BOOL WINAPI OnConsoleControl(DWORD nEvent)
{
    const int nSignal = SignalOf(nEvent);
    if (nSignal == 0)
    {
        return FALSE;
    }
    CShared& shared = Shared();
    shared.nLastRequest.store(nSignal);
    ::ReleaseSemaphore(shared.hRequests, 1, nullptr);
    // The process ends as soon as this returns: let the run end first (its stop ends its transfers at once).
    if (nEvent == CTRL_CLOSE_EVENT)
    {
        ::WaitForSingleObject(shared.hFinished, kConsoleCloseGraceMs);
    }
    return TRUE;
}

struct CConsoleStop::CState
{
    bool bInstalled = false;
};

CConsoleStop::CConsoleStop() : m_pState(std::make_unique<CState>())
{
    CShared& shared = Shared();
    ::ResetEvent(shared.hEnded);
    ::ResetEvent(shared.hFinished);
    while (::WaitForSingleObject(shared.hRequests, 0) == WAIT_OBJECT_0)
    {
    }
    m_pState->bInstalled = ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

CConsoleStop::~CConsoleStop()
{
    ::SetEvent(Shared().hFinished);
    if (m_pState->bInstalled)
    {
        ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    }
}

bool CConsoleStop::CanWait() const
{
    const CShared& shared = Shared();
    return m_pState->bInstalled && shared.hRequests != nullptr && shared.hEnded != nullptr &&
           shared.hFinished != nullptr;
}

void CConsoleStop::NotifyRunEnded()
{
    ::SetEvent(Shared().hEnded);
}

int CConsoleStop::WaitForStopOrEnd()
{
    CShared& shared = Shared();
    const HANDLE handles[2] = {shared.hRequests, shared.hEnded};
    // A request that came with the end is taken first, as on POSIX.
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0)
    {
        return shared.nLastRequest.load();
    }
    return 0;
}
