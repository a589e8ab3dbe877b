/*
 * Drives the control handler directly, without real signals, and the watchdog's grace decision
 * with made-up times, so nothing here waits. The handler's state belongs to the process, not to a
 * test. Each handler test therefore ends disarmed, with no flag registered and the request marked
 * as answered.
 */
#include "console/stop_request.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console/stop_watchdog.h"

using platform::ControlEvent;

TEST(StopRequest, OnlyArmedEventsAreConsumed)
{
    std::atomic<bool> flag{false};
    register_stop_flag(&flag);

    set_stop_armed(false);
    EXPECT_FALSE(console_control_handler(ControlEvent::Interrupt));
    EXPECT_FALSE(flag.load());

    EXPECT_FALSE(console_control_handler(ControlEvent::Close));
    EXPECT_FALSE(flag.load());

    set_stop_armed(true);
    EXPECT_TRUE(console_control_handler(ControlEvent::Interrupt));
    EXPECT_TRUE(flag.load());
    EXPECT_TRUE(console_control_handler(ControlEvent::Break));  // again: still consumed
    EXPECT_TRUE(flag.load());

    // Still armed and still answering, yet with no flag to raise the event is not consumed.
    register_stop_flag(nullptr);
    EXPECT_FALSE(console_control_handler(ControlEvent::Interrupt));
    set_stop_armed(false);
    // The consumed events above left a request being answered; without this call a later test that
    // expects none would fail.
    stop_answered();
}

TEST(StopRequest, ArmedSessionEndStopsTheSweepLikeAnInterrupt)
{
    std::atomic<bool> flag{false};
    register_stop_flag(&flag);
    set_stop_armed(true);
    EXPECT_TRUE(console_control_handler(ControlEvent::Close));
    EXPECT_TRUE(flag.load());
    set_stop_armed(false);
    register_stop_flag(nullptr);
    stop_answered();
}

// A second request while the first is answered (the sweep has returned,
// the report is being written) is consumed, not the end of the program;
// once the record is written Ctrl+C has its usual meaning again.
TEST(StopRequest, RequestsWhileTheFirstIsAnsweredActAsOne)
{
    std::atomic<bool> flag{false};
    register_stop_flag(&flag);
    set_stop_armed(true);
    EXPECT_FALSE(stop_being_answered());
    EXPECT_TRUE(console_control_handler(ControlEvent::Interrupt));
    // Disarmed as after a returned sweep, so from here only the unanswered first request makes the
    // handler consume events.
    set_stop_armed(false);
    EXPECT_TRUE(stop_being_answered());
    EXPECT_TRUE(console_control_handler(ControlEvent::Interrupt));
    EXPECT_TRUE(console_control_handler(ControlEvent::Close));
    stop_answered();
    EXPECT_FALSE(console_control_handler(ControlEvent::Interrupt));
    register_stop_flag(nullptr);
}

// Times are seconds from the first request. With a grace of 5, a request at 4.99 is too early and
// one at 5 ends the run, the one at 0.3 not having restarted the clock. In the last case the
// answer at 1 clears the wait, so the request at 6 counts as a first one.
TEST(StopGrace, OnlyARequestAfterTheGracePeriodEndsAnUnansweredRun)
{
    const double grace = stop_grace_seconds;
    const struct {
        const char* name;
        std::vector<std::pair<double, bool>> requests;  // (seconds, record pending)
        bool gives_up;                                 // at the last request
    } cases[] = {
        {"the first request only stops the sweep", {{0.0, true}}, false},
        {"a quick second request acts as one", {{0.0, true}, {0.1, true}}, false},
        {"just before the grace period", {{0.0, true}, {grace - 0.01, true}}, false},
        {"after the grace period", {{0.0, true}, {0.3, true}, {grace, true}}, true},
        {"the run answered: never", {{0.0, true}, {grace + 1, false}}, false},
        {"a new stop has a grace period of its own", {{0.0, true}, {1.0, false}, {grace + 1, true}}, false},
    };
    for (const auto& c : cases) {
        StopGrace stop;
        bool gave_up = false;
        // Earlier answers are overwritten, so only the decision at the last request is compared.
        for (const auto& request : c.requests) gave_up = stop.give_up(request.first, request.second);
        EXPECT_EQ(gave_up, c.gives_up) << c.name;
    }
}
