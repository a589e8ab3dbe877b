// Whole wizard runs in demo mode, answers fed as standard input.
#include "wizard/wizard.h"

#include <gtest/gtest.h>

#include "console/console_capture.h"

namespace {

// Each test scripts a whole session as one string, one line per prompt, where an empty line takes
// the prompt's default. A prompt added, dropped or moved in the wizard shifts all later answers,
// so the strings must change with it.
class DemoWizard : public ::testing::Test {
protected:
    std::size_t count_of(const std::string& part) const
    {
        std::size_t count = 0;
        // Stepping on by one character, not by the length of `part`, also counts overlapping
        // matches.
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
    // Replaces `text` with the output of this run and returns the wizard's exit status.
    int run(const std::string& input)
    {
        ConsoleCapture console(input);
        const int status = run_wizard(true);
        // Copied while the capture still exists, since it ends with this function.
        text = console.text();
        return status;
    }

    TemporaryRunLog log;
    std::string text;
};

TEST_F(DemoWizard, StandardRunToDone)
{
    // Default GPU, size and profile, then y for the checklist, Enter to start and Enter to leave
    // the last menu.
    EXPECT_EQ(run("\n\n\ny\n\n\n"), 0);
    for (const char* step : {"[1/7] Checking the environment", "[2/7] Selecting the GPU under test",
                             "[3/7] Reviewing GPU status", "[4/7] Choosing the tested VRAM size",
                             "[5/7] Choosing the test profile", "[6/7] Bench safety checklist", "[7/7] Ready to start",
                             " Running Standard on NVIDIA GeForce RTX 4070 Ti (simulated)",
                             "  Demo mode: the tested buffer is capped at 256.00 MiB.",
                             "  RESULT: PASS  --  no VRAM corruption detected", "  What next?", "\nDone.\n"}) {
        EXPECT_NE(text.find(step), std::string::npos) << step;
    }
    const std::string contents = log.contents();
    // 268435456 bytes is the 256 MiB demo cap. The match stops at "seconds=" because the duration
    // may vary.
    EXPECT_NE(contents.find("RESULT|PASS|device=0000:02:00.0|profile=Standard|bytes=268435456|errors=0|seconds="),
              std::string::npos);
    EXPECT_NE(contents.find("\nDone.\n"), std::string::npos);
}

TEST_F(DemoWizard, ClosedInputDeclinesTheChecklistAndEnds)
{
    // With no input the earlier prompts fall to their defaults, but the checklist needs a real
    // yes.
    EXPECT_EQ(run(""), 0);
    EXPECT_NE(text.find("  Cancelled - the test was not started."), std::string::npos);
    EXPECT_EQ(text.find("Running"), std::string::npos);
    EXPECT_NE(text.find("\nDone.\n"), std::string::npos);
}

TEST_F(DemoWizard, CancelAtSelectionEndsWithDone)
{
    // The menu counts from 1: entries 1 and 2 are GPUs 0 and 1, so 3 cancels.
    EXPECT_EQ(run("3\n"), 0);
    EXPECT_EQ(text.find("[3/7]"), std::string::npos);
    EXPECT_NE(text.find("\nDone.\n"), std::string::npos);
}

TEST_F(DemoWizard, RunAgainSkipsTheReview)
{
    // Quick profile, run, run again with the same settings, exit.
    EXPECT_EQ(run("\n\n1\ny\n\n1\n4\n"), 0);
    EXPECT_EQ(count_of(" Running Quick on "), 2u);
    // Two runs but one review shows that running again goes straight to the test.
    EXPECT_EQ(count_of("[3/7] Reviewing GPU status"), 1u);
    EXPECT_EQ(count_of("RESULT|PASS|"), 0u);  // the result line goes to the log only
    EXPECT_EQ(count_of("  RESULT: PASS"), 2u);
}

TEST_F(DemoWizard, ChecklistHoldsForTheGpuItWasConfirmedFor)
{
    // Test GPU 1; change the settings (same GPU: no checklist; keep going
    // as it was); then choose a different GPU (0, confirm the display
    // warning), keep the settings, confirm its checklist, start, exit.
    EXPECT_EQ(run("\n\n1\ny\n\n2\n\n\n\n\n3\n1\ny\n\n\ny\n\n4\n"), 0);
    EXPECT_EQ(count_of("  Run the whole plan on a failing card instead (keep going)? [y/N]: "), 1u);
    EXPECT_EQ(count_of("[6/7] Bench safety checklist"), 2u);
    EXPECT_EQ(count_of("not to NVIDIA GeForce RTX 4070 Ti (simulated)\n"), 1u);
    EXPECT_EQ(count_of("not to NVIDIA GeForce RTX 3060 (simulated)\n"), 1u);
    EXPECT_EQ(count_of("[3/7] Reviewing GPU status"), 3u);
    EXPECT_EQ(count_of(" Running Quick on "), 3u);  // the settings carry over
    EXPECT_NE(text.find(" Running Quick on NVIDIA GeForce RTX 3060 (simulated)"), std::string::npos);
}

TEST_F(DemoWizard, DeclinedChecklistIsAskedAgainAtTheNextReview)
{
    // Decline, "Choose settings again", confirm, do not start, exit.
    EXPECT_EQ(run("\n\n\nn\n1\n\n\ny\nn\n\n"), 0);
    EXPECT_EQ(count_of("[6/7] Bench safety checklist"), 2u);
    // The first pass ends at the declined checklist, so only the second reaches this prompt.
    EXPECT_EQ(count_of("  Start the test now? [Y/n]: "), 1u);
    EXPECT_EQ(text.find("Running"), std::string::npos);
}

}  // namespace

namespace {

TEST(WizardColours, EachKindOfLineHasItsRole)
{
    // GPU 0 drives a display: warning, Enter declines, then cancel.
    std::string text;
    {
        // Entry 1 is GPU 0, the empty line declines its warning, and 3 cancels when the selection
        // is asked again. The second argument makes the capture mark colours as tags such as
        // <Cyan>.
        ConsoleCapture console("1\n\n3\n", true);
        EXPECT_EQ(run_wizard(true), 0);
        text = console.text();
    }
    const char* const expected[] = {
        "<Cyan>[1/7] Checking the environment",
        "<White>  Display adapters on this system:",
        "<DarkGrey>  Desktop output is on: NVIDIA GeForce RTX 3060 (simulated)",
        "<DarkYellow>  NVIDIA CUDA driver ..... simulated (demo mode)",
        "<DarkYellow>  Demo mode: two simulated GPUs are presented so the workflow can be reviewed.",
        "<White>  #    PCI address      VRAM",
        "<DarkGrey>  ---- ---------------- -----------",
        "<DarkGrey>  * = recommended (no display attached, so the whole framebuffer is available)",
        "<White>  Which GPU should be tested?",
        "<Yellow>  WARNING: this GPU is driving a display right now.",
        "<DarkYellow>  cable attached is the supported configuration.",
        "<Cyan>  Test this GPU anyway? [y/N]: ",
        "<DarkGrey>Done.",
    };
    // Each line is looked up on its own, so their order is not checked.
    for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
