/*
 * Pins down two checks that a new-window request has to pass: the address must be a web address,
 * and a recent user gesture must be there to pay for it. The first is tested alone through a table
 * of addresses, then the rule object is driven with gestures and requests in turn. Times are
 * passed in as offsets from one clock reading, so the tests never sleep and the edges can be hit
 * to the millisecond.
 */
#include "window/new_window_rule.h"

#include <gtest/gtest.h>

namespace
{

using Clock = CNewWindowRule::Clock;
using std::chrono::milliseconds;

TEST(IsWebAddress, OnlyHttpAndHttpsWithAHost)
{
    struct Case
    {
        const char* pszUrl;
        bool bWeb;
    };
    // The accepted rows vary scheme case, user info, port and an IPv6 literal. The refused ones
    // include web schemes with an empty host, where a port or user name alone does not count as
    // one, and a leading space, which is not trimmed away.
    const Case cases[] = {
        {"http://forum.example/thread?id=7", true},
        {"https://forum.example", true},
        {"HTTPS://Forum.Example/x", true},
        {"http://user@forum.example:8080/x#y", true},
        {"http://127.0.0.1:28101/", true},
        {"http://[::1]/", true},
        {"http:///etc/passwd", false},
        {"http://:80/", false},
        {"http://user@/x", false},
        {"http:forum.example", false},
        {"https:", false},
        {"ftp://x.example/", false},
        {"file:///etc/hostname", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"about:blank", false},
        {"mailto:a@b.example", false},
        {"ms-settings:", false},
        {"", false},
        {"forum.example/thread", false},
        {" http://forum.example/", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.bWeb, IsWebAddress(c.pszUrl)) << c.pszUrl;
    }
}

TEST(NewWindowRule, NothingWithoutAGesture)
{
    CNewWindowRule rule;
    const Clock::time_point now = Clock::now();
    // The addresses all differ and are valid, so the missing gesture is the only ground for
    // refusal.
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_FALSE(rule.Allow("https://forum.example/" + std::to_string(i), now + milliseconds(i)));
    }
}

TEST(NewWindowRule, OneRequestPerGesture)
{
    CNewWindowRule rule;
    const Clock::time_point click = Clock::now();
    rule.OnUserGesture(click);
    EXPECT_TRUE(rule.Allow("https://forum.example/1", click + milliseconds(30)));
    // The accepted request used up the click, so these 200, timed 31 to 230 ms after it, find
    // nothing left to spend.
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_FALSE(rule.Allow("https://forum.example/flood", click + milliseconds(31 + i)));
    }
    // A second click, a second request.
    rule.OnUserGesture(click + milliseconds(500));
    EXPECT_TRUE(rule.Allow("http://forum.example/2", click + milliseconds(510)));
    EXPECT_FALSE(rule.Allow("http://forum.example/3", click + milliseconds(520)));
    // Many clicks before one request still make one.
    rule.OnUserGesture(click + milliseconds(600));
    rule.OnUserGesture(click + milliseconds(610));
    EXPECT_TRUE(rule.Allow("http://forum.example/4", click + milliseconds(620)));
    EXPECT_FALSE(rule.Allow("http://forum.example/5", click + milliseconds(630)));
}

TEST(NewWindowRule, ARefusedAddressLeavesTheGesture)
{
    CNewWindowRule rule;
    const Clock::time_point click = Clock::now();
    rule.OnUserGesture(click);
    // A refusal for the address must not consume the gesture: the valid request at 3 ms still
    // needs it.
    EXPECT_FALSE(rule.Allow("file:///etc/hostname", click + milliseconds(1)));
    EXPECT_FALSE(rule.Allow("javascript:open('http://x.example/')", click + milliseconds(2)));
    EXPECT_TRUE(rule.Allow("https://forum.example/", click + milliseconds(3)));
}

TEST(NewWindowRule, AGestureGoesStale)
{
    CNewWindowRule rule;
    const Clock::time_point click = Clock::now();
    rule.OnUserGesture(click);
    // One millisecond past the lifetime is refused, while the check below at exactly the lifetime
    // passes, so the limit is inclusive.
    EXPECT_FALSE(rule.Allow("https://forum.example/", click + CNewWindowRule::kGestureLife + milliseconds(1)));
    rule.OnUserGesture(click);
    EXPECT_TRUE(rule.Allow("https://forum.example/", click + CNewWindowRule::kGestureLife));
    // A request timed before the gesture is not one it caused.
    rule.OnUserGesture(click);
    // The request accepted above spent its gesture, so without a newly recorded one this refusal
    // would say nothing about time order.
    EXPECT_FALSE(rule.Allow("https://forum.example/", click - milliseconds(1)));
}

} // namespace
