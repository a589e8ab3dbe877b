#include "console/stop_request.h"

#include <gtest/gtest.h>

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

    register_stop_flag(nullptr);
    EXPECT_FALSE(console_control_handler(ControlEvent::Interrupt));
    set_stop_armed(false);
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
}
