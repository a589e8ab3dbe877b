#include "report/page_diagnosis.h"

#include <gtest/gtest.h>

#include "engine/hardware_fault.h"
#include "engine/test_patterns.h"

namespace {

SweepResult clean_run()
{
    SweepResult result;
    result.completed = true;
    for (const TestPattern& pattern : core_patterns()) {
        PassResult pass;
        pass.pattern_name = pattern.name;
        pass.value = pattern.value;
        pass.sweep = 1;
        pass.bytes_verified = 1ull << 30;
        pass.wrote_1 = pattern.value;
        pass.wrote_0 = ~pattern.value;
        result.passes.push_back(pass);
    }
    result.passes_done = 4;
    result.bytes_verified = 4ull << 30;
    return result;
}

// Bit 3 read as 1 where 0 was written, the same again on the second read.
SweepResult stuck_run(std::uint64_t changing = 0)
{
    SweepResult result = clean_run();
    PassResult& pass = result.passes[0];
    pass.mismatches = 12 + changing;
    pass.bit_counts = {{3, 1, 12}};
    pass.error_map[5] = 12 + changing;
    pass.second_read.stored = 12;
    pass.second_read.changing = changing;
    pass.second_read.bits_repeated = 1u << 3;
    return result;
}

SweepResult card_fault(HardwareFaultKind kind)
{
    SweepResult result = clean_run();
    HardwareFault fault;
    fault.kind = kind;
    fault.call = kind == HardwareFaultKind::GpuLost ? "cuMemcpyDtoH" : "ecc_uncorrected";
    fault.text = "uncorrected ECC errors (driver session) rose from 0 to 2 during the run";
    result.hardware_faults = {fault};
    return result;
}

SweepResult stopped_run()
{
    SweepResult result = clean_run();
    result.completed = false;
    result.aborted = true;
    result.elapsed_seconds = 75;
    return result;
}

SweepResult spilled_run()
{
    SweepResult result = clean_run();
    result.residency.ran = true;
    result.residency.not_vram_bytes = 256ull << 20;
    return result;
}

struct Case {
    const char* name;
    SweepResult result;
    int minutes;           // of a heat soak; 0: none
    std::string cause;     // what stopped it
    bool demo;
    bool on_windows;
    const char* plain;
    const char* what_failed;  // words of it; "" for any
    const char* first_step;
    const char* warning;      // a warning's kind that must be there; "" none
};

// One diagnosis per run: the plain words, what failed and the first step
// belong together, and no step of another diagnosis slips in.
TEST(PageDiagnosis, OneDiagnosisWithItsActionForEachKindOfRun)
{
    const Case cases[] = {
        {"pass", clean_run(), 0, "", false, false, "No fault was found", "", "heat soak (--profile heat-soak)", ""},
        {"pass of a heat soak", clean_run(), 10, "", false, false, "No fault was found", "",
         "No repair of the video memory is needed.", ""},
        {"host-backed memory on Linux", spilled_run(), 0, "", false, false, "No fault", "", "(--size 80)", "not-vram"},
        {"host-backed memory on Windows", spilled_run(), 0, "", false, true, "No fault", "", "Sysmem Fallback",
         "not-vram"},
        {"demo", clean_run(), 0, "", true, false, "No fault", "", "This was a demonstration", "demo"},
        {"stuck bit", stuck_run(), 0, "", false, false, "faulty", "Data bit 3 stuck at 1", "genuine VRAM defect", ""},
        {"dead memory", stuck_run(400), 0, "", false, false, "faulty", "Dead memory between", "holds no data", ""},
        {"card ECC", card_fault(HardwareFaultKind::CardEcc), 0, "", false, false, "error correction",
         "rose from 0 to 2", "repair the memory or replace the card", ""},
        {"card lost", card_fault(HardwareFaultKind::GpuLost), 0, "", false, false, "stopped responding", "",
         "Reseat the card", ""},
        {"Ctrl+C in a soak", stopped_run(), 10, "Ctrl+C", false, false, "stopped before it finished (Ctrl+C)", "",
         "let it finish", "cut-short"},
        {"stopped, cause unknown", stopped_run(), 0, "", false, false, "the cause was not recorded", "",
         "let it finish", ""},
    };
    for (const Case& c : cases) {
        ReportContext context;
        context.buffer_bytes = 1ull << 30;
        context.stop_cause = c.cause;
        RunFacts facts;
        facts.minutes = c.minutes;
        facts.demo = c.demo;
        const PageDiagnosis d = diagnose(c.result, context, facts, analyse(c.result), c.on_windows);
        EXPECT_NE(d.plain.find(c.plain), std::string::npos) << c.name << ": " << d.plain;
        if (passed(c.result)) {
            EXPECT_EQ(d.what_failed, "") << c.name;
        }
        EXPECT_NE(d.what_failed.find(c.what_failed), std::string::npos) << c.name << ": " << d.what_failed;
        ASSERT_FALSE(d.steps.empty()) << c.name;
        EXPECT_NE(d.steps.front().find(c.first_step), std::string::npos) << c.name << ": " << d.steps.front();
        bool warned = *c.warning == '\0';
        for (const PageWarning& w : d.warnings) warned = warned || w.kind == c.warning;
        EXPECT_TRUE(warned) << c.name;
        for (const std::string& step : d.steps) {
            EXPECT_EQ(step.find("heat-soak profile"), std::string::npos) << c.name;
            if (c.minutes > 0) {
                EXPECT_EQ(step.find("--profile heat-soak"), std::string::npos) << c.name;
            }
            if (c.result.hardware_faults.empty() || c.result.hardware_faults[0].kind != HardwareFaultKind::GpuLost) {
                EXPECT_EQ(step.find("stopped responding"), std::string::npos) << c.name;
            }
        }
    }
}

TEST(PageDiagnosis, BitListsReadAsBitsWithRunsAsRanges)
{
    EXPECT_EQ(bit_list_text({20}), "bit 20");
    EXPECT_EQ(bit_list_text({3, 9}), "bits 3 and 9");
    EXPECT_EQ(bit_list_text({0, 1, 2, 3, 7, 9, 10}), "bits 0\u20133, 7, 9 and 10");
}

}  // namespace
