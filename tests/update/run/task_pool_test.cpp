#include "update/run/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// One thread takes the tasks in queue order: a task pushed at the front from inside a task comes next, before the
// ones queued earlier; one pushed at the back comes after them.
TEST(TaskPool, ATaskPushedAtTheFrontIsTakenNext)
{
    CTaskPool pool;
    std::vector<std::string> done;
    pool.Push(
        [&]
        {
            done.push_back("a");
            pool.Push([&] { done.push_back("a2"); }, true);
            pool.Push([&] { done.push_back("a1"); }, true);
            pool.Push([&] { done.push_back("a-last"); });
        });
    pool.Push([&] { done.push_back("b"); });
    pool.Run(1, std::stop_token());
    EXPECT_EQ(done, (std::vector<std::string>{"a", "a1", "a2", "b", "a-last"}));
}

// Run ends only when nothing is queued or running, also when tasks push more while other threads wait; never more
// than the threads asked for are at work at once.
TEST(TaskPool, RunsEveryTaskOnAtMostItsThreads)
{
    CTaskPool pool;
    std::atomic<int> nDone{0};
    std::atomic<int> nRunning{0};
    std::atomic<int> nMost{0};
    const auto task = [&]
    {
        const int nNow = ++nRunning;
        int nSeen = nMost.load();
        while (nNow > nSeen && !nMost.compare_exchange_weak(nSeen, nNow))
        {
        }
        std::this_thread::sleep_for(1ms);
        --nRunning;
        ++nDone;
    };
    for (int i = 0; i < 8; ++i)
    {
        pool.Push(
            [&, task]
            {
                // The first task's children come while the other threads may have found the queue empty.
                std::this_thread::sleep_for(5ms);
                for (int j = 0; j < 4; ++j)
                {
                    pool.Push(task, j % 2 == 0);
                }
                task();
            });
    }
    pool.Run(3, std::stop_token());
    EXPECT_EQ(nDone.load(), 8 * 5);
    EXPECT_LE(nMost.load(), 3);
    EXPECT_EQ(nRunning.load(), 0);
}

// A stop request ends Run once the running tasks end; the queued ones are not run.
TEST(TaskPool, AStopLeavesTheQueuedTasks)
{
    CTaskPool pool;
    std::stop_source stop;
    std::atomic<int> nDone{0};
    pool.Push(
        [&]
        {
            ++nDone;
            stop.request_stop();
        });
    for (int i = 0; i < 10; ++i)
    {
        pool.Push([&] { ++nDone; });
    }
    pool.Run(1, stop.get_token());
    EXPECT_EQ(nDone.load(), 1);
}

} // namespace
