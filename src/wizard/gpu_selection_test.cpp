#include "run/card_choice.h"

#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "wizard/wizard_session.h"

namespace {

// Builds a snapshot in which NVML did report a display state. A default TelemetrySnapshot stands
// for the opposite case, where nothing was reported.
TelemetrySnapshot display_state(bool active)
{
    TelemetrySnapshot snapshot;
    snapshot.found = true;
    snapshot.has_display_active = true;
    snapshot.display_active = active;
    return snapshot;
}

TEST(TelemetrySummary, ShowsWhatWasRead)
{
    TelemetrySnapshot both;
    both.found = true;
    both.has_temperature = true;
    both.temperature_c = 45;
    both.has_fan = true;
    both.fan_percent = 30;
    TelemetrySnapshot temperature_only;
    temperature_only.found = true;
    temperature_only.has_temperature = true;
    temperature_only.temperature_c = 61;
    // The percentage is left at its default, to show that a fan reported at 0% is a reading and
    // not a missing value.
    TelemetrySnapshot fan_only;
    fan_only.found = true;
    fan_only.has_fan = true;
    TelemetrySnapshot found_but_empty;
    found_but_empty.found = true;

    struct Case {
        TelemetrySnapshot snapshot;
        const char* expected;
    };
    const Case cases[] = {
        {both, "45 C, fan 30%"},
        {temperature_only, "61 C"},
        {fan_only, "fan 0%"},
        {found_but_empty, "unknown"},
        {TelemetrySnapshot{}, "unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(telemetry_summary(c.snapshot), c.expected);
}

TEST(RecommendedGpu, PrefersTheFirstCardWithoutADisplayByNvml)
{
    const TelemetrySnapshot none;
    struct Case {
        std::vector<TelemetrySnapshot> telemetry;
        int expected;
    };
    // The cases cover a free card after a busy one, the first of two free cards, the fallback to
    // the last card, and an empty list, which gives 0. In {none, none, free} the third card is
    // picked because NVML reports it free, not because it is last.
    const Case cases[] = {
        {{display_state(true), display_state(false)}, 1},
        {{display_state(false), display_state(false)}, 0},
        {{none, none}, 1},                              // no NVML data: the last card
        {{none}, 0},
        {{none, none, display_state(false)}, 2},
        {{display_state(true), display_state(true), display_state(true)}, 2},
        {{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recommended_gpu(c.telemetry, static_cast<int>(c.telemetry.size())), c.expected);
    }
}

// Gives each test a new demo session, so a test may change telemetry or adapters without affecting
// the others.
class DemoSelection : public ::testing::Test {
protected:
    // The inventory is loaded directly, without the environment check, so only the output of the
    // selection step is captured.
    void SetUp() override { session.load_demo_inventory(); }
    WizardSession session{true};
};

// An empty line takes the recommended entry, which is GPU 1 and appears as menu number 2.
TEST_F(DemoSelection, EnterTakesTheCardWithoutADisplay)
{
    ConsoleCapture console("\n");
    EXPECT_EQ(session.select_gpu(), 1);
    const std::string text = console.text();
    EXPECT_NE(text.find("  #    PCI address      VRAM        Display  Telemetry    Name\n"), std::string::npos);
    EXPECT_NE(text.find("  0    0000:01:00.0     8.00 GiB    yes      47 C, fan 34% NVIDIA GeForce RTX 3060 (simulated)\n"),
              std::string::npos);
    EXPECT_NE(text.find("* 1    0000:02:00.0     12.00 GiB   no       39 C, fan 0% NVIDIA GeForce RTX 4070 Ti (simulated)\n"),
              std::string::npos);
    // Only one demo card is free of a display, so there is no entry for testing all secondary GPUs
    // and Cancel is number 3.
    EXPECT_NE(text.find("   3) Cancel and exit\n  Select [1-3, Enter = 2]: "), std::string::npos);
    EXPECT_EQ(text.find("WARNING"), std::string::npos);
}

TEST_F(DemoSelection, ACardDrivingADisplayNeedsAnExplicitYes)
{
    // Enter at the warning goes back to the menu; the table is not shown again.
    ConsoleCapture console("1\n\n1\ny\n");
    // The script picks GPU 0, declines with Enter, picks GPU 0 again and answers y.
    EXPECT_EQ(session.select_gpu(), 0);
    const std::string text = console.text();
    EXPECT_NE(text.find("  WARNING: this GPU is driving a display right now.\n"), std::string::npos);
    EXPECT_NE(text.find("  Test this GPU anyway? [y/N]: "), std::string::npos);
    // Equal first and last positions mean the table header was printed once; the next check uses
    // unequal positions to prove a repeat.
    EXPECT_EQ(text.find("PCI address"), text.rfind("PCI address"));
    EXPECT_NE(text.find("Which GPU"), text.rfind("Which GPU"));  // the menu is asked again
}

TEST_F(DemoSelection, AnUnknownDisplayStateGetsACautionAndTheSameQuestion)
{
    // Neither NVML nor an adapter tells about GPU 0.
    session.telemetry[0] = TelemetrySnapshot{};
    // The adapter list is a second source for the display state, so clearing the telemetry alone
    // might not make the state unknown.
    session.adapters.clear();
    ConsoleCapture console("1\n\n1\ny\n");
    EXPECT_EQ(session.select_gpu(), 0);
    const std::string text = console.text();
    EXPECT_NE(text.find("  0    0000:01:00.0     8.00 GiB    unknown  unknown"), std::string::npos);
    EXPECT_NE(text.find("\n  CAUTION: cannot tell whether this GPU drives a display.\n"), std::string::npos);
    EXPECT_NE(text.find(".\n\n  Test this GPU anyway? [y/N]: "), std::string::npos);
    EXPECT_NE(text.find("CAUTION"), text.rfind("CAUTION"));  // asked again after the first No
    EXPECT_EQ(text.find("WARNING"), std::string::npos);
}

TEST_F(DemoSelection, CancelReturnsMinusOne)
{
    // Menu number 3 is index 2, which equals the GPU count and therefore means cancel.
    ConsoleCapture console("3\n");
    EXPECT_EQ(session.select_gpu(), -1);
}

TEST_F(DemoSelection, EndedInputAfterADeclinedWarning)
{
    // Input ends at the warning for GPU 0; Enter then takes the recommended GPU.
    // Only when that one asks the same question (it drives a display, or that
    // cannot be told) would the defaults loop, so only then does the wizard leave.
    const TelemetrySnapshot unknown;
    struct Case {
        const char* what;
        TelemetrySnapshot recommended;
        int expected;
        bool leaves;
    };
    const Case cases[] = {
        {"recommended has no display", display_state(false), 1, false},
        {"recommended drives a display", display_state(true), -1, true},
        {"recommended cannot be told", unknown, -1, true},
    };
    // Without adapters the display state of GPU 1 rests on the snapshot that each case puts in.
    session.adapters.clear();
    for (const Case& c : cases) {
        session.telemetry[1] = c.recommended;
        // The single line picks GPU 0. The warning then finds no more input and takes its default,
        // No.
        ConsoleCapture console("1\n");
        // In the first case the repeated menu takes its default, GPU 1, which needs no question.
        // In the other two that default would be questioned as well, so the result is -1.
        EXPECT_EQ(session.select_gpu(), c.expected) << c.what;
        const std::string text = console.text();
        EXPECT_EQ(text.find("  Standard input has ended - leaving the wizard.\n") != std::string::npos, c.leaves)
            << c.what;
        // Holds when the warning appears once or not at all, and fails as soon as it is repeated.
        EXPECT_EQ(text.find("WARNING"), text.rfind("WARNING")) << c.what;
    }
}

}  // namespace
