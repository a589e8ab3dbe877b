#include "run/self_test.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "engine/mismatch_analysis.h"
#include "report/report.h"
#include "engine/test_support/simulated_backend.h"

namespace {

const std::uint64_t mib = 1ull << 20;
const std::uint64_t buffer_bytes = 16 * mib;
const std::uint64_t buffer_words = buffer_bytes / 4;

struct Outcome {
    bool ok = false;
    std::string detail;
};

struct Check {
    const char* name;
    std::vector<Fault> faults;
    SweepPlan (*plan)();
    Outcome (*judge)(const SweepResult& result);
};

SweepPlan core_plan(bool replicate, bool stop_on_failing_pass)
{
    SweepPlan plan;
    plan.patterns = core_patterns();
    plan.replicate_pass = replicate;
    plan.stop_on_failing_pass = stop_on_failing_pass;
    return plan;
}

// Every first mismatch kept by any pass lies in [first, end) and, when
// `mask` is not 0, shows exactly that mask.
bool kept_mismatches_within(const SweepResult& result, std::uint64_t first, std::uint64_t end, std::uint32_t mask)
{
    for (const PassResult& pass : result.passes) {
        for (const Mismatch& m : pass.first_mismatches) {
            if (m.offset < first || m.offset >= end)
                return false;
            if (mask != 0 && (m.expected ^ m.actual) != mask)
                return false;
        }
    }
    return true;
}

Outcome judge_clean(const SweepResult& result)
{
    if (passed(result) && result.passes_done == 4 && total_mismatches(result) == 0)
        return {true, "4 passes"};
    return {false, result_summary(result)};
}

// Bit 3 held at 1 must show up, counted under the level read, in exactly
// the passes whose pattern has bit 3 clear.
Outcome judge_stuck_at_1(const SweepResult& result)
{
    bool ok = !passed(result) && result.passes.size() == 4;
    for (const PassResult& pass : result.passes) {
        if ((pass.value & 0x8u) != 0) {
            ok = ok && pass.mismatches == 0;
            continue;
        }
        bool counted = false;
        for (const BitCount& count : pass.bit_counts)
            counted = counted || (count.bit == 3 && count.value == 1 && count.count == buffer_words);
        ok = ok && pass.mismatches == buffer_words && counted;
    }
    if (ok)
        return {true, "attributed to every pattern that expects a 0 in bit 3"};
    return {false, format_text("total=%llu rows=%d", static_cast<unsigned long long>(total_mismatches(result)),
                               static_cast<int>(result.passes.size()))};
}

Outcome judge_regional(const SweepResult& result)
{
    if (total_mismatches(result) == 524288 && kept_mismatches_within(result, mib, 2 * mib, 0x00100000u))
        return {true, "offset and xor mask are correct"};
    return {false, result_summary(result)};
}

Outcome judge_aliasing(const SweepResult& result)
{
    if (total_mismatches(result) == 512 && kept_mismatches_within(result, 3 * mib, 3 * mib + 4096, 0))
        return {true, "word-index pattern verified"};
    return {false, result_summary(result)};
}

Outcome judge_report(const SweepResult& result)
{
    ReportContext context;
    context.device_name = "simulated device";
    context.pci_bus_id = "0000:00:00.0";
    context.profile_label = "self-test";
    context.total_vram = buffer_bytes;
    context.free_vram = buffer_bytes;
    context.buffer_bytes = buffer_bytes;
    context.planned_passes = static_cast<std::int32_t>(core_patterns().size());  // its plan's one sweep
    // The report below is red by design: frame it as the planted fault's.
    print_line("  -- Planted fault: data bit 7 stuck at 1 in every word. The report it must give: --", DarkGrey);
    render_report(result, context, console_sink());
    print_line("  -- End of the planted fault's report: its FAIL is what this check expects. --", DarkGrey);
    if (verdict(result) == Verdict::Fail && result.completed)
        return {true, "summary printed above"};
    return {false, "unexpected result"};
}

SweepPlan address_plan()
{
    SweepPlan plan;
    plan.patterns = {{"address-as-data", AddressAsData, 0, 0}};
    plan.replicate_pass = true;
    plan.stop_on_failing_pass = true;
    return plan;
}

const std::vector<Check>& checks()
{
    static const std::vector<Check> list = {
        {"clean memory reports PASS", {}, [] { return core_plan(true, false); }, judge_clean},
        {"stuck-at-1 line is reported", {{3, true, 0, 0}}, [] { return core_plan(false, false); }, judge_stuck_at_1},
        {"regional stuck-at-0 fault is located", {{20, false, 1 * mib, 1 * mib}}, [] { return core_plan(false, false); },
         judge_regional},
        {"address-as-data detects aliasing", {{0, true, 3 * mib, 4096}}, address_plan, judge_aliasing},
        {"report path renders a FAIL result", {{7, true, 0, 0}}, [] { return core_plan(false, true); }, judge_report},
    };
    return list;
}

void print_check_line(const char* name, const Outcome& outcome)
{
    print_line(format_text("  [%s] %-42s %s", outcome.ok ? "PASS" : "FAIL", name, outcome.detail.c_str()),
               outcome.ok ? DarkGreen : Red);
}

}  // namespace

bool run_self_test(const SweepRunner& runner)
{
    print_rule();
    print_line(" Built-in engine self-test (simulated memory, no GPU required)", Cyan);
    print_rule();
    print_blank_line();

    int run = 0;
    int ok = 0;
    for (const Check& check : checks()) {
        Outcome outcome;
        {
            SimulatedMemoryBackend backend(check.faults);
            std::string error;
            if (!backend.allocate(buffer_bytes, error))
                outcome = {false, error};
            else
                outcome = check.judge(runner(backend, check.plan()));
        }
        print_check_line(check.name, outcome);
        ++run;
        if (outcome.ok)
            ++ok;
    }

    print_blank_line();
    print_line(format_text(" Self-test: %d of %d checks passed", ok, run), ok == run ? Green : Red);
    print_blank_line();
    return ok == run;
}

bool run_self_test()
{
    return run_self_test([](MemoryBackend& backend, const SweepPlan& plan) {
        // The self-test's own flag: a Ctrl+C stop request never reaches it.
        const std::atomic<bool> stop{false};
        SweepEngine engine(&backend, &stop, SweepCallbacks{});
        return engine.run_sweep(plan);
    });
}
