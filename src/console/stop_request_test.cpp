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

// The watchdog looks at every request and a few times a second between.
TEST(StopGrace, AnUnansweredRunIsGivenUpOnceTheGracePeriodAfterTheFirstRequestHasPassed)
{
    const double grace = stop_grace_seconds;
    struct Event {
        double at;
        bool request;         // false: the watchdog only looks
        bool record_pending;  // the run has not written its record
    };
    const struct {
        const char* name;
        std::vector<Event> events;
        bool gives_up;  // at the last event
    } cases[] = {
        {"the first request only stops the sweep", {{0.0, true, true}}, false},
        {"just before the grace period", {{0.0, true, true}, {grace - 0.01, false, true}}, false},
        {"the grace period has passed: no second request needed", {{0.0, true, true}, {grace, false, true}}, true},
        {"a further request counts from the first", {{0.0, true, true}, {4.0, true, true}, {grace, false, true}},
         true},
        {"a further request after the grace period", {{0.0, true, true}, {grace + 1, true, true}}, true},
        {"the run answered: never", {{0.0, true, true}, {grace + 1, false, false}}, false},
        {"a new stop has a grace period of its own",
         {{0.0, true, true}, {1.0, false, false}, {grace + 1, false, true}, {grace + 2, true, true}}, false},
        {"no request: never", {{0.0, false, true}, {100.0, false, true}}, false},
    };
    for (const auto& c : cases) {
        StopGrace stop;
        bool gave_up = false;
        for (const Event& event : c.events) {
            if (event.request) stop.requested(event.at);
            gave_up = stop.give_up(event.at, event.record_pending);
        }
        EXPECT_EQ(gave_up, c.gives_up) << c.name;
    }
}
