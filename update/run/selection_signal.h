#pragma once

#include <mutex>
#include <stop_token>
#include <utility>

// Turns each change of a selection into a stop request: Token gives a token that the next change requests, so that
// whoever holds one learns of the change at once instead of looking at the selection now and then. The request runs
// the token's stop callbacks on the thread that changed the selection (a window's): they must be short and never
// wait. Any thread.
class CSelectionSignal
{
public:
    std::stop_token Token()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_source.get_token();
    }
    // The selection changed: every token given out so far is requested; later ones wait for the next change.
    void Changed()
    {
        std::stop_source fired;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            fired = std::exchange(m_source, std::stop_source());
        }
        fired.request_stop();
    }

private:
    std::mutex m_mutex;
    std::stop_source m_source;
};
