#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

// Tasks on up to a number of threads, the queue growing as they run: a task may push more, at the back or at the
// front (taken next, so that the threads work on one task's parts together). Unlike the work-ahead engine, nobody
// takes results in a list's order: each task leaves its own, and Run returns once no task is queued or running.
// A stop request leaves the queued tasks unrun.
//
// Threads: Push from any thread, also from inside a task; Run from one thread, which works on the tasks too. A
// task catches its own exceptions: none may leave it.
class CTaskPool
{
public:
    using Task = std::function<void()>;

    void Push(Task task, bool bFront = false)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (bFront)
            {
                m_tasks.push_front(std::move(task));
            }
            else
            {
                m_tasks.push_back(std::move(task));
            }
        }
        m_wake.notify_one();
    }

    // Works on the tasks with nThreads - 1 threads of its own beside the calling one, until no task is queued or
    // running, or a stop request comes (the tasks running then end as they see it).
    void Run(unsigned nThreads, std::stop_token stop)
    {
        const auto work = [&]
        {
            for (;;)
            {
                Task task;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [&] { return !m_tasks.empty() || m_nRunning == 0 || stop.stop_requested(); });
                    if (m_tasks.empty() || stop.stop_requested())
                    {
                        m_wake.notify_all();
                        return;
                    }
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                    ++m_nRunning;
                }
                task();
                {
                    const std::lock_guard lock(m_mutex);
                    --m_nRunning;
                }
                m_wake.notify_all();
            }
        };
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < nThreads; ++i)
        {
            threads.emplace_back(work);
        }
        work();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    unsigned m_nRunning = 0;
};
