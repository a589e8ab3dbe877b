#include "report/diagnosis.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <regex>

#include "engine/hardware_fault.h"
#include "engine/test_patterns.h"
#include "report/html_report.h"
#include "report/html_template.h"
#include "report/json_report.h"
#include "report/report.h"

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

// Twelve wrong words in the first pass, with what their bits read and what
// the second read found.
SweepResult failing_run(std::vector<BitCount> bits, SecondReadCounts again)
{
    SweepResult result = clean_run();
    PassResult& pass = result.passes[0];
    pass.mismatches = again.stored + again.read_only + again.changing;
    pass.bit_counts = std::move(bits);
    pass.error_map[5] = pass.mismatches;
    pass.second_read = again;
    return result;
}

// Bit 3 read as 1 where 0 was written, the same again on the second read.
SweepResult stuck_run(std::uint64_t changing = 0)
{
    return failing_run({{3, 1, 12 + changing}}, {12, 0, changing, 1u << 3, 0});
}

// Bit 5 read both ways; the second read found the words right or wrong.
SweepResult flaky_run(std::uint64_t stored, std::uint64_t read_only)
{
    return failing_run({{5, 1, 6}, {5, 0, 6}}, {stored, read_only, 0, 0, 0});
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

SweepResult error_run()
{
    SweepResult result = clean_run();
    result.completed = false;
    result.error = "cuMemcpyDtoH failed: CUDA_ERROR_UNKNOWN (unknown error)";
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
    int errors_began;      // the pass the errors began in; 0: not known
    const char* kind;
    const char* plain;
    const char* what_failed;  // words of it; "" for any
    const char* first_step;
    const char* warning;      // a warning's kind that must be there; "" none
};

// A clean run with one warning of its own.
SweepResult warned_run(const std::string& warning)
{
    SweepResult result = clean_run();
    result.warnings.push_back(warning);
    return result;
}

std::vector<Case> cases()
{
    return {
        {"pass", clean_run(), 0, "", false, false, 0, "clean", "No fault was found", "", "(--profile heat-soak)", ""},
        {"pass of a heat soak", clean_run(), 10, "", false, false, 0, "clean", "No fault was found", "",
         "No repair of the video memory is needed.", ""},
        {"host-backed memory on Linux", spilled_run(), 0, "", false, false, 0, "not-vram", "No fault", "", "(--size 80)",
         "not-vram"},
        {"host-backed memory on Windows", spilled_run(), 0, "", false, true, 0, "not-vram", "No fault", "",
         "Sysmem Fallback", "not-vram"},
        {"demo", clean_run(), 0, "", true, false, 0, "demo", "No fault", "", "This was a demonstration", "demo"},
        {"stuck bit", stuck_run(), 0, "", false, false, 0, "stuck-lines", "faulty", "Data bit 3 stuck at 1",
         "once more from cold", ""},
        {"dead memory", stuck_run(400), 0, "", false, false, 0, "dead-memory", "faulty", "Dead memory between",
         "once more from cold", ""},
        {"flaky bit read right the second time", flaky_run(2, 10), 0, "", false, false, 0, "read-path", "faulty",
         "read back wrong", "once more from cold", ""},
        {"flaky bit stored wrong", flaky_run(10, 2), 0, "", false, false, 0, "unstable-cells", "faulty",
         "Data bit 5 unstable", "once more from cold", ""},
        {"errors once warm", flaky_run(10, 2), 0, "", false, false, 3, "heat-related", "faulty", "from pass 3",
         "once more from cold", ""},
        {"card ECC", card_fault(HardwareFaultKind::CardEcc), 0, "", false, false, 0, "card-ecc", "error correction",
         "rose from 0 to 2", "Repair the memory or replace the card", ""},
        {"card lost", card_fault(HardwareFaultKind::GpuLost), 0, "", false, false, 0, "card-lost",
         "stopped responding", "", "Reseat the card", ""},
        {"Ctrl+C in a soak", stopped_run(), 10, "Ctrl+C", false, false, 0, "stopped",
         "stopped before it finished (Ctrl+C)", "", "let it finish", "cut-short"},
        {"stopped, cause unknown", stopped_run(), 0, "", false, false, 0, "stopped", "the cause was not recorded", "",
         "let it finish", ""},
        {"error", error_run(), 0, "", false, false, 0, "error", "could not complete: cuMemcpyDtoH", "",
         "Remove the cause", ""},
        {"throughput fell at a steady clock",
         warned_run("throughput fell 33 % at a steady memory clock: the memory may be correcting errors on its link"),
         10, "", false, false, 0, "throughput-fall", "No fault", "", "stock clock", "card-record"},
        {"throughput fell with the clock",
         warned_run("throughput fell 30 % as the memory clock fell from 10501 to 7000 MHz: the card throttled its "
                    "memory, which explains the fall"),
         10, "", false, false, 0, "throughput-fall", "No fault", "", "Check the card's cooling", "card-record"},
    };
}

ReportContext context_of(const Case& c)
{
    ReportContext context;
    context.buffer_bytes = 1ull << 30;
    context.stop_cause = c.cause;
    if (c.errors_began > 0) context.telemetry_record.errors_began = ErrorsBegan{c.errors_began, 60.0, 71u};
    return context;
}

RunFacts facts_of(const Case& c)
{
    RunFacts facts;
    facts.minutes = c.minutes;
    facts.demo = c.demo;
    return facts;
}

// One diagnosis per run: the plain words, what failed and the first step
// belong together, and no step of another diagnosis slips in.
TEST(Diagnosis, OneDiagnosisWithItsActionForEachKindOfRun)
{
    for (const Case& c : cases()) {
        const ReportContext context = context_of(c);
        const RunFacts facts = facts_of(c);
        const ResultAnalysis analysis = analyse(c.result);
        const Diagnosis d = diagnose({c.result, context, facts, analysis, c.on_windows});
        EXPECT_EQ(d.kind, c.kind) << c.name;
        EXPECT_NE(d.plain.find(c.plain), std::string::npos) << c.name << ": " << d.plain;
        if (passed(c.result)) {
            EXPECT_EQ(d.what_failed, "") << c.name;
        }
        EXPECT_NE(d.what_failed.find(c.what_failed), std::string::npos) << c.name << ": " << d.what_failed;
        ASSERT_FALSE(d.steps.empty()) << c.name;
        EXPECT_NE(d.steps.front().text.find(c.first_step), std::string::npos) << c.name << ": " << d.steps.front().text;
        bool warned = *c.warning == '\0';
        for (const PageWarning& w : d.warnings) warned = warned || w.kind == c.warning;
        EXPECT_TRUE(warned) << c.name;
        for (const DiagnosisStep& step : d.steps) {
            EXPECT_EQ(step.text.find("heat-soak profile"), std::string::npos) << c.name;
            if (c.minutes > 0) {
                EXPECT_EQ(step.text.find("--profile heat-soak"), std::string::npos) << c.name;
            }
        }
    }
}

// Everything the text report printed, its lines joined by single spaces.
class JoinedSink : public OutputSink {
public:
    std::string text;
    void line(const std::string& line, Colour, bool) override { text += line + " "; }
    void error_line(const std::string&) override {}
    void log(const std::string&) override {}
    void log_result(const std::string&) override {}
    bool log_is_open() const override { return false; }
    std::string log_path() const override { return std::string(); }
    bool draws_progress() const override { return false; }
};

std::string single_spaced(const std::string& text)
{
    static const std::regex blanks("\\s+");
    static const std::regex numbers(" [0-9]+\\. ");
    return std::regex_replace(std::regex_replace(text, blanks, " "), numbers, " ");
}

bool says(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// The text report, the page and the JSON report tell one story: the
// JSON's diagnosis is the page's summary and steps, and the text report
// adds the same remedy after its own fixed steps, never another kind's.
TEST(Diagnosis, TextReportPageAndJsonAgreeForEachKindOfFinding)
{
    const std::vector<Case> all = cases();
    std::vector<std::string> remedies;  // of every kind that reads wrong words or a signalled fault
    for (const Case& c : all) {
        const ReportContext context = context_of(c);
        const RunFacts facts = facts_of(c);
        const ResultAnalysis analysis = analyse(c.result);
        for (const DiagnosisStep& step : diagnose({c.result, context, facts, analysis, false}).steps)
            if (step.role == StepRole::Remedy && verdict(c.result) == Verdict::Fail) remedies.push_back(step.text);
    }
    for (const Case& c : all) {
        if (c.on_windows) continue;  // the renderers word advice for the system they run on
        const ReportContext context = context_of(c);
        const RunFacts facts = facts_of(c);
        JoinedSink console;
        render_report(c.result, context, facts, console);
        const std::string text = single_spaced(console.text);
        const std::string page = single_spaced(render_html_report(c.result, context, facts));
        const nlohmann::json json = nlohmann::json::parse(render_json_report(c.result, context, facts))["diagnosis"];

        EXPECT_EQ(json["kind"], c.kind) << c.name;
        EXPECT_TRUE(says(page, escape_html(json["summary"].get<std::string>()))) << c.name;
        const std::vector<std::string> steps = json["steps"];
        ASSERT_FALSE(steps.empty()) << c.name;
        EXPECT_TRUE(says(page, "Recommended action</th><td>" + escape_html(steps.front()))) << c.name;
        for (const std::string& step : steps) EXPECT_TRUE(says(page, escape_html(step))) << c.name << ": " << step;

        const bool fails = verdict(c.result) == Verdict::Fail;
        if (fails) {
            const std::string meaning = json["meaning"];
            EXPECT_TRUE(says(text, meaning)) << c.name;
            EXPECT_TRUE(says(page, escape_html(meaning))) << c.name;
        }
        const ResultAnalysis analysis = analyse(c.result);
        const Diagnosis d = diagnose({c.result, context, facts, analysis, false});
        for (const DiagnosisStep& step : d.steps) {
            if (fails && step.role == StepRole::Remedy) {
                EXPECT_TRUE(says(text, step.text)) << c.name << ": " << step.text;
            }
        }
        for (const std::string& remedy : remedies) {
            if (std::find(steps.begin(), steps.end(), remedy) != steps.end()) continue;
            EXPECT_FALSE(says(text, remedy)) << c.name << " tells another kind's remedy: " << remedy;
            EXPECT_FALSE(says(page, escape_html(remedy))) << c.name << " tells another kind's remedy: " << remedy;
        }
    }
}

TEST(Diagnosis, BitListsReadAsBitsWithRunsAsRanges)
{
    EXPECT_EQ(bit_list_text({20}), "bit 20");
    EXPECT_EQ(bit_list_text({3, 9}), "bits 3 and 9");
    EXPECT_EQ(bit_list_text({0, 1, 2, 3, 7, 9, 10}), "bits 0\u20133, 7, 9 and 10");
}

}  // namespace
