/*
 * Runs a body and then its finish callback on one thread, with a flag that is set from before
 * launch until the body ends.
 */
#include "update/run/worker_thread.h"

#include <cstdio>
#include <exception>

CWorkerThread::~CWorkerThread()
{
    RequestStop();
    Join();
}

bool CWorkerThread::Start(std::function<void()> body, std::function<void()> onFinished)
{
    // A finished thread stays joinable, so another Start is refused until Join was called.
    if (m_thread.joinable() || m_bRunning.load())
    {
        return false;
    }
    // Set before the thread exists, or a body ending at once could have its false overwritten.
    m_bRunning.store(true);
    m_thread = std::jthread(
        [this, body = std::move(body), onFinished = std::move(onFinished)]()
        {
            try
            {
                body();
            }
            catch (const std::exception& e)
            {
                std::fprintf(stderr, "ZentorUpdate: worker stopped by an unexpected error: %s\n", e.what());
            }
            catch (...)
            {
                std::fprintf(stderr, "ZentorUpdate: worker stopped by an unexpected error\n");
            }
            // Cleared even after an exception, and before onFinished, which thus sees IsRunning
            // false.
            m_bRunning.store(false);
            if (onFinished)
            {
                try
                {
                    onFinished();
                }
                catch (...)
                {
                }
            }
        });
    return true;
}

void CWorkerThread::Join()
{
    // Called from the body or onFinished this returns without waiting, as a thread cannot join
    // itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
    {
        m_thread.join();
    }
}
