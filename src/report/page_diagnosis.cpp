#include "report/page_diagnosis.h"

#include <algorithm>

#include "console/format.h"
#include "engine/hardware_fault.h"
#include "engine/sweep/residency_check.h"
#include "engine/telemetry_sampler.h"
#include "report/page_words.h"

namespace {

// How a heat soak that was cut short compares with its plan.
bool soak_cut_short(const SweepResult& result, const RunFacts& facts)
{
    return facts.minutes > 0 && !result.completed && result.elapsed_seconds < facts.minutes * 60.0;
}

std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string residency_step(bool on_windows)
{
    if (on_windows)
        return "Test again with all of the buffer in VRAM: in the NVIDIA Control Panel (Manage 3D settings) set "
               "\u201cCUDA \u2013 Sysmem Fallback Policy\u201d to \u201cPrefer No Sysmem Fallback\u201d and close "
               "other GPU applications.";
    return "Test again with all of the buffer in VRAM: close other GPU applications, or test a smaller share of "
           "the free VRAM (--size 80).";
}

std::vector<PageWarning> warnings_of(const SweepResult& result, const ReportContext& context, const RunFacts& facts)
{
    std::vector<PageWarning> warnings;
    if (facts.demo)
        warnings.push_back({"demo", "SIMULATED: a demo run on a simulated card and memory \u2013 no real hardware "
                                    "was tested"});
    if (not_vram_bytes(result) > 0)
        warnings.push_back({"not-vram", "Not VRAM: " + format_bytes(not_vram_bytes(result)) +
                                            " of the buffer was served from system memory and is not counted as "
                                            "tested"});
    for (const std::string& warning : result.warnings)
        warnings.push_back({"card-record", page_words(capitalised(warning))});
    const std::string throttling =
        clock_event_reason_names(clock_event_reasons_seen(context.telemetry_record.samples));
    if (!throttling.empty())
        warnings.push_back({"throttling", "Throttling: the card slowed itself during the run (" + throttling + ")"});
    if (soak_cut_short(result, facts))
        warnings.push_back({"cut-short", "Heat soak cut short: ran " + format_duration(result.elapsed_seconds) +
                                             " of the planned " + std::to_string(facts.minutes) + " min"});
    if (result.aborted && verdict(result) == Verdict::Fail)
        warnings.push_back({"stopped", "Stopped before completion" +
                                           (context.stop_cause.empty() ? std::string() : " (" + context.stop_cause + ")") +
                                           ": the findings until then follow"});
    if (result.restart_unconfirmed)
        warnings.push_back({"restart", "The card restarted during the run: test it again with host verification "
                                       "(--verify host)"});
    return warnings;
}

std::vector<std::int32_t> bits_where(const std::vector<BitVerdict>& bits, const char* kind)
{
    std::vector<std::int32_t> found;
    for (const BitVerdict& bit : bits)
        if (std::string(bit_class(bit)) == kind) found.push_back(bit.bit);
    return found;
}

std::string bits_failed(const ResultAnalysis& analysis)
{
    std::vector<std::string> parts;
    for (const char* kind : {"stuck at 1", "stuck at 0", "unstable"}) {
        const std::vector<std::int32_t> bits = bits_where(analysis.bit_verdicts, kind);
        if (!bits.empty()) parts.push_back("data " + bit_list_text(bits) + " " + kind);
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return capitalised(text);
}

// The part of the buffer the errors lie in, from the error map's cells.
std::string region_text(const ResultAnalysis& analysis, std::uint64_t buffer_bytes)
{
    std::size_t first = error_map_cells, last = 0;
    for (std::size_t cell = 0; cell < error_map_cells; ++cell) {
        if (analysis.error_map[cell] == 0) continue;
        first = std::min(first, cell);
        last = cell;
    }
    if (first == error_map_cells || buffer_bytes == 0) return std::string();
    const std::uint64_t cell_bytes = buffer_bytes / error_map_cells;
    return format_text("between %s and %s of the test buffer", format_bytes(cell_bytes * first).c_str(),
                       format_bytes(cell_bytes * (last + 1)).c_str());
}

const char* const confirm_step = "Test the card once more from cold to confirm that the failure repeats.";
const char* const contacts_step =
    "Reseat the card, clean the PCIe and power contacts and check that every auxiliary power connector is fully "
    "seated, then test again.";

void diagnose_wrong_words(const ReportContext& context, const ResultAnalysis& analysis,
                          PageDiagnosis& d)
{
    d.plain = "The video memory is faulty: it returned wrong data.";
    const std::string region = region_text(analysis, context.buffer_bytes);
    const SecondReadCounts& again = analysis.second_read;
    const bool any_stuck = !bits_where(analysis.bit_verdicts, "stuck at 1").empty() ||
                           !bits_where(analysis.bit_verdicts, "stuck at 0").empty();
    const ErrorsBegan* began = context.telemetry_record.errors_began ? &*context.telemetry_record.errors_began : nullptr;
    if (analysis.dead_memory || (again.changing > again.stored && again.changing > again.read_only)) {
        d.what_failed = "Dead memory " + region + ": words read twice held a different wrong value each time (" +
                        bits_failed(analysis) + ").";
        d.steps = {"The memory chip behind that region holds no data: repair the memory (replace or reflow the "
                   "chip, check its supply) or replace the card."};
    } else if (any_stuck) {
        d.what_failed = bits_failed(analysis) + (region.empty() ? "" : ", " + region) + ".";
        d.steps = {"The card has a genuine VRAM defect on fixed data lines: repair the memory (the chip or its "
                   "solder joints) or replace the card."};
    } else if (began != nullptr && began->pass > 1) {
        d.what_failed = bits_failed(analysis) + ", only once the card had run a while (from pass " +
                        std::to_string(began->pass) +
                        (began->temperature_c ? " at " + std::to_string(*began->temperature_c) + " \u00b0C" : "") +
                        ").";
        d.steps = {"The errors are heat-related: check the memory's cooling (thermal pads, paste, fan) and test "
                   "again with the heat soak."};
    } else if (again.read_only > again.stored) {
        d.what_failed = bits_failed(analysis) + ": the memory held the right data, it was read back wrong.";
        d.steps = {"Check the memory clock, the cooling and the memory bus before the chips, then test again."};
    } else {
        d.what_failed = bits_failed(analysis) + (region.empty() ? "" : ", " + region) + ".";
        d.steps = {"Suspect the memory chip of the failing data lines or its solder joints: repair the memory or "
                   "replace the card."};
    }
    d.steps.push_back(confirm_step);
    d.steps.push_back(contacts_step);
}

void diagnose_card_fault(const SweepResult& result, PageDiagnosis& d)
{
    const HardwareFault& fault = result.hardware_faults.front();
    d.what_failed = page_words(describe_hardware_fault(fault));
    if (fault.kind == HardwareFaultKind::GpuLost) {
        d.plain = "The card stopped responding during the test.";
        d.steps = {"Reseat the card, check its auxiliary power and the PCIe slot, then test again.",
                   "If it drops out again, suspect the card's power stage or the GPU itself."};
        return;
    }
    d.plain = "The card's own error correction reported memory errors it could not hide.";
    d.steps = {"The memory is failing by the card's own records: repair the memory or replace the card.",
               "Look at the card's retired pages and remapped rows after a driver reload, and test again from cold "
               "to see whether the counts keep rising."};
}

void diagnose_pass(const SweepResult& result, const ReportContext& context, const RunFacts& facts, bool on_windows,
                   PageDiagnosis& d)
{
    d.plain = "No fault was found in the tested video memory.";
    if (not_vram_bytes(result) > 0)
        d.steps = {residency_step(on_windows)};
    else if (!result.warnings.empty())
        d.steps = {"Keep an eye on the card: its own error records rose during the run. Test it again with the "
                   "heat soak before it goes back into service."};
    else if (!clock_event_reason_names(clock_event_reasons_seen(context.telemetry_record.samples)).empty())
        d.steps = {"Check the card's cooling: it slowed itself during the run."};
    else if (facts.demo)
        d.steps = {"This was a demonstration: connect the card to be repaired and test it."};
    else if (facts.minutes > 0)
        d.steps = {"No repair of the video memory is needed."};
    else
        d.steps = {"No repair of the video memory is needed. For a fault that appears only when the card is warm, "
                   "test again with the heat soak (--profile heat-soak)."};
}

}  // namespace

std::string bit_list_text(const std::vector<std::int32_t>& bits)
{
    if (bits.size() == 1) return "bit " + std::to_string(bits[0]);
    // Runs of three or more neighbours as a range: "bits 0–31".
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t end = i;
        while (end + 1 < bits.size() && bits[end + 1] == bits[end] + 1) ++end;
        if (end - i >= 2) {
            parts.push_back(std::to_string(bits[i]) + "–" + std::to_string(bits[end]));
        } else {
            for (std::size_t k = i; k <= end; ++k) parts.push_back(std::to_string(bits[k]));
        }
        i = end + 1;
    }
    std::string text = "bits ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

PageDiagnosis diagnose(const SweepResult& result, const ReportContext& context, const RunFacts& facts,
                       const ResultAnalysis& analysis, bool on_windows)
{
    PageDiagnosis d;
    d.warnings = warnings_of(result, context, facts);
    switch (verdict(result)) {
    case Verdict::Pass:
        diagnose_pass(result, context, facts, on_windows, d);
        break;
    case Verdict::Fail:
        if (total_mismatches(result) > 0)
            diagnose_wrong_words(context, analysis, d);
        else
            diagnose_card_fault(result, d);
        break;
    case Verdict::Aborted:
        d.plain = "The test was stopped before it finished" +
                  (context.stop_cause.empty() ? std::string(" (the cause was not recorded)")
                                              : " (" + context.stop_cause + ")") +
                  ": it says nothing about the memory it did not reach.";
        d.steps = {"Run the test again and let it finish."};
        break;
    default:
        d.plain = "The test could not complete" + (result.error.empty() ? std::string(".") : ": " + result.error + ".");
        d.steps = {"Remove the cause named above and run the test again."};
    }
    return d;
}
