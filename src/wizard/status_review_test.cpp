// The status review in demo mode, on sessions with hand-made snapshots.
#include <gtest/gtest.h>

#include "console/console_capture.h"
#include "wizard/wizard_session.h"

namespace {

class Review : public ::testing::Test {
protected:
    void SetUp() override { session.load_demo_inventory(); }

    // Reviews a GPU (1 unless told) with the given answers; returns what
    // review_gpu returned.
    bool review(const std::string& input, int index = 1)
    {
        ConsoleCapture console(input);
        const bool started = session.review_gpu(index, settings);
        text = console.text();
        return started;
    }
    bool shows(const std::string& part) const { return text.find(part) != std::string::npos; }

    WizardSession session{true};
    TestSettings settings;
    std::string text;
};

TEST_F(Review, ShowsOnlyTheReadingsThatWereTaken)
{
    TelemetrySnapshot temperature_only;
    temperature_only.found = true;
    temperature_only.has_temperature = true;
    temperature_only.temperature_c = 61;
    TelemetrySnapshot with_ecc = temperature_only;
    with_ecc.has_ecc_corrected = true;
    with_ecc.ecc_corrected = 3;
    with_ecc.has_ecc_uncorrected = true;
    with_ecc.ecc_uncorrected = 18446744073709551615ULL;
    // Figures whose partners were read, but not they themselves.
    TelemetrySnapshot partners_only = temperature_only;
    partners_only.has_sm_clock = true;
    partners_only.sm_clock_mhz = 1800;
    partners_only.has_ecc_uncorrected = true;
    partners_only.ecc_uncorrected = 2;

    session.telemetry[1] = temperature_only;
    review("");
    EXPECT_TRUE(shows("  Temperature ............ 61 C\n"));
    for (const char* label : {"  Fan ", "  Memory clock ", "  PCIe link ", "  ECC errors (session) "}) {
        EXPECT_FALSE(shows(label)) << label;
    }
    EXPECT_TRUE(shows("  ECC reporting .......... not available on this card\n"));
    // The display state came from the snapshot of step 1, which knows none,
    // and the matching adapter has no monitor.
    EXPECT_TRUE(shows("  Display attached ....... no\n"));

    session.telemetry[1] = with_ecc;
    review("");
    EXPECT_TRUE(shows("  ECC errors (session) ... 3 corrected, 18446744073709551615 uncorrected\n"));
    EXPECT_FALSE(shows("ECC reporting"));

    session.telemetry[1] = partners_only;
    review("");
    EXPECT_FALSE(shows("  Memory clock "));
    EXPECT_TRUE(shows("  ECC errors (session) ... corrected not available, 2 uncorrected\n"));
}

TEST_F(Review, DemoFreeVramAndTheSummary)
{
    EXPECT_TRUE(review("3\n3\ny\n\n"));
    EXPECT_EQ(settings.percent, 95);
    EXPECT_EQ(settings.profile, 2);
    EXPECT_TRUE(shows("  Free VRAM .............. 11.04 GiB\n"));
    EXPECT_TRUE(shows("  GPU .................... #1  NVIDIA GeForce RTX 4070 Ti (simulated)  [0000:02:00.0]\n"));
    EXPECT_TRUE(shows("  Profile ................ Thorough - core x2 + replication + address pattern + 32-step bit-walk\n"));
    // 95 % of the free VRAM, capped to 256 MiB in demo mode.
    EXPECT_TRUE(shows("  Buffer ................. 256.00 MiB (95% of 11.04 GiB free)\n"));
    EXPECT_TRUE(shows("  Start the test now? [Y/n]: "));
    EXPECT_TRUE(session.checklist_confirmed);
}

TEST_F(Review, HeatSoakEstimateIsTheChosenMinutes)
{
    EXPECT_FALSE(review("\n4\n\ny\nn\n"));
    EXPECT_TRUE(shows("  Estimated runtime ...... ~10 m 00 s\n"));
}

TEST_F(Review, ChecklistDeclinedStaysUnconfirmedAndConfirmedIsNotAskedAgain)
{
    EXPECT_FALSE(review("\n\n\n"));
    EXPECT_TRUE(shows("\n  Cancelled - the test was not started.\n\n"));
    EXPECT_FALSE(session.checklist_confirmed);
    EXPECT_FALSE(shows("[7/7]"));

    EXPECT_TRUE(review("\n\ny\n\n"));
    EXPECT_TRUE(session.checklist_confirmed);

    EXPECT_FALSE(review("\n\nn\n"));
    EXPECT_FALSE(shows("[6/7]"));
    EXPECT_TRUE(shows("[5/7] Choosing the test profile"));
    EXPECT_TRUE(shows("[7/7] Ready to start"));

    // Another card: the confirmation named GPU 1, so it is asked for GPU 0,
    // and declining it does not undo GPU 1's.
    EXPECT_FALSE(review("\n\n\n", 0));
    EXPECT_TRUE(shows("not to NVIDIA GeForce RTX 3060 (simulated)\n"));
    EXPECT_TRUE(shows("  Cancelled - the test was not started."));
    EXPECT_FALSE(review("\n\nn\n"));
    EXPECT_FALSE(shows("[6/7]"));
    EXPECT_TRUE(review("\n\ny\n\n", 0));
    EXPECT_TRUE(shows("[6/7] Bench safety checklist"));
}

TEST_F(Review, TooLittleFreeVramIsRefused)
{
    // 95 % of what is free (92 % of the total here) must reach 128 MiB.
    const struct {
        std::uint64_t total_mib;
        const char* refusal;  // nullptr: the review goes on to the size
    } cases[] = {
        {139, "\n  Only 127.88 MiB of VRAM is free - not enough to run the test.\n"},
        {146, "\n  Only 134.32 MiB of VRAM is free - not enough to run the test.\n"},
        {147, nullptr},
    };
    for (const auto& c : cases) {
        session.devices[1].total_bytes = c.total_mib * 1024 * 1024;
        if (c.refusal == nullptr) {
            review("");
            EXPECT_TRUE(shows("[4/7]")) << c.total_mib;
            continue;
        }
        EXPECT_FALSE(review("")) << c.total_mib;
        EXPECT_TRUE(shows(std::string(c.refusal) +
                          "  Close other GPU applications (browsers, games, CUDA jobs) and try again.\n\n"))
            << text;
        EXPECT_FALSE(shows("[4/7]"));
    }
}

}  // namespace
