#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Which of the news page's requests for a new window the window honours (by opening the address in the default
// browser). The page comes over plain HTTP and its scripts are anyone's: a request counts only when the player
// has just clicked in the page (or pressed Enter or Space there), at most one request per such gesture, and only
// for an http or https address. Toolkit-neutral; user-interface thread only.
class CNewWindowRule
{
public:
    using Clock = std::chrono::steady_clock;

    // How long a gesture stays good for a request: a click's request arrives after the page has handled the
    // click, which on a loaded machine takes a while. The same span browsers give a click to open a pop-up.
    static constexpr std::chrono::seconds kGestureLife{5};

    // A mouse button released, or Enter or Space pressed, in the news panel.
    void OnUserGesture(Clock::time_point now = Clock::now());

    // Whether a request for strUrl is to be honoured now: an http or https address while a gesture is fresh and
    // unused. An honoured request uses the gesture up; a refused address leaves it.
    bool Allow(const std::string& strUrl, Clock::time_point now = Clock::now());

private:
    std::optional<Clock::time_point> m_gesture; // the last gesture not used up yet
};

// Whether strUrl is an http:// or https:// address (the scheme in any case) with a host.
bool IsWebAddress(std::string_view strUrl);
