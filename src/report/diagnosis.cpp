#include "report/diagnosis.h"

#include <algorithm>

#include "console/format.h"
#include "engine/hardware_fault.h"
#include "engine/sweep/residency_check.h"
#include "engine/telemetry_sampler.h"
#include "engine/throughput_fall.h"
#include "report/page_words.h"
#include "report/region_lines.h"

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

// The part of the buffer the errors lie in: the faulty regions' bytes, or
// the error map's cells for a run that recorded none.
std::string region_text(const ResultAnalysis& analysis, std::uint64_t buffer_bytes)
{
    if (!analysis.regions.empty()) return region_bytes_text(analysis.regions);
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

bool wrong_words(const Findings& f)
{
    return verdict(f.result) == Verdict::Fail && total_mismatches(f.result) > 0;
}

bool any_stuck(const ResultAnalysis& analysis)
{
    return !bits_where(analysis.bit_verdicts, "stuck at 1").empty() ||
           !bits_where(analysis.bit_verdicts, "stuck at 0").empty();
}

const ErrorsBegan* errors_began(const Findings& f)
{
    const auto& began = f.context.telemetry_record.errors_began;
    return began ? &*began : nullptr;
}

const char* const confirm_step = "Test the card once more from cold to confirm that the failure repeats.";
const char* const contacts_step =
    "Reseat the card, clean the PCIe and power contacts and check that every auxiliary power connector is fully "
    "seated, then test again.";

// Wrong words read back: confirm first, as the text report's first step
// says, then what these findings call for, then the contacts.
void wrong_words_steps(Diagnosis& d, const std::string& meaning, const std::string& remedy)
{
    d.plain = "The video memory is faulty: it returned wrong data.";
    d.meaning = meaning;
    d.steps = {{StepRole::Confirm, confirm_step}, {StepRole::Remedy, remedy}, {StepRole::Contacts, contacts_step}};
}

// Where the wrong words lie, for "What failed": the one place that names
// the faulty bytes (today the error map's cells that hold them).
std::string failed_where(const Findings& f)
{
    const std::string region = region_text(f.analysis, f.context.buffer_bytes);
    return bits_failed(f.analysis) + (region.empty() ? "" : ", " + region) + ".";
}

bool is_dead_memory(const Findings& f)
{
    const SecondReadCounts& again = f.analysis.second_read;
    return wrong_words(f) &&
           (f.analysis.dead_memory || (again.changing > again.stored && again.changing > again.read_only));
}

void dead_memory(const Findings& f, Diagnosis& d)
{
    d.what_failed = "Dead memory " + region_text(f.analysis, f.context.buffer_bytes) +
                    ": words read twice held a different wrong value each time (" + bits_failed(f.analysis) + ").";
    wrong_words_steps(d, "Dead memory: the memory chip behind that region holds no data.",
                      "If it fails again, repair the memory (replace or reflow the chip, check its supply) or "
                      "replace the card.");
}

bool is_stuck_lines(const Findings& f)
{
    return wrong_words(f) && any_stuck(f.analysis);
}

void stuck_lines(const Findings& f, Diagnosis& d)
{
    d.what_failed = failed_where(f);
    wrong_words_steps(d, "Data lines stuck at one level: a defect on fixed data lines.",
                      "If the same bits fail again, repair the memory (the chip of the failing data lines or its "
                      "solder joints) or replace the card.");
}

bool is_heat_related(const Findings& f)
{
    return wrong_words(f) && errors_began(f) != nullptr && errors_began(f)->pass > 1;
}

void heat_related(const Findings& f, Diagnosis& d)
{
    const ErrorsBegan& began = *errors_began(f);
    d.what_failed = bits_failed(f.analysis) + ", only once the card had run a while (from pass " +
                    std::to_string(began.pass) +
                    (began.temperature_c ? " at " + std::to_string(*began.temperature_c) + " \u00b0C" : "") + ").";
    wrong_words_steps(d, "The errors are heat-related: they began only once the card had warmed up.",
                      "Check the memory's cooling (thermal pads, paste, fan), then test again with the heat soak.");
}

bool is_read_path(const Findings& f)
{
    return wrong_words(f) && f.analysis.second_read.read_only > f.analysis.second_read.stored;
}

void read_path(const Findings& f, Diagnosis& d)
{
    d.what_failed = bits_failed(f.analysis) + ": the memory held the right data, it was read back wrong.";
    wrong_words_steps(d, "The memory held the right data: the fault is on the way out of it.",
                      "Check the memory clock, the cooling and the memory bus before the chips, then test again.");
}

void unstable_cells(const Findings& f, Diagnosis& d)
{
    d.what_failed = failed_where(f);
    wrong_words_steps(d, "Unstable bits in stored words: failing memory cells.",
                      "If it fails again, suspect the memory chip of the failing data lines or its solder joints: "
                      "repair the memory or replace the card.");
}

bool signalled(const Findings& f)
{
    return verdict(f.result) == Verdict::Fail && total_mismatches(f.result) == 0 && !f.result.hardware_faults.empty();
}

bool is_card_lost(const Findings& f)
{
    return signalled(f) && f.result.hardware_faults.front().kind == HardwareFaultKind::GpuLost;
}

void card_lost(const Findings& f, Diagnosis& d)
{
    d.what_failed = page_words(describe_hardware_fault(f.result.hardware_faults.front()));
    d.plain = "The card stopped responding during the test.";
    d.meaning = "The card dropped out during the test: this says nothing about its memory yet.";
    d.steps = {{StepRole::Contacts, "Reseat the card, check its auxiliary power and the PCIe slot, then test again."},
               {StepRole::Remedy, "If it drops out again, suspect the card's power stage or the GPU itself."}};
}

void card_ecc(const Findings& f, Diagnosis& d)
{
    d.what_failed = page_words(describe_hardware_fault(f.result.hardware_faults.front()));
    d.plain = "The card's own error correction reported memory errors it could not hide.";
    d.meaning = "Memory errors the card could not correct.";
    d.steps = {{StepRole::Remedy, "Repair the memory or replace the card: its own records say it is failing."},
               {StepRole::Remedy, "Look at the card's retired pages and remapped rows after a driver reload, and "
                                  "test again from cold to see whether the counts keep rising."}};
}

bool is_stopped(const Findings& f)
{
    return verdict(f.result) == Verdict::Aborted;
}

void stopped(const Findings& f, Diagnosis& d)
{
    d.plain = "The test was stopped before it finished" +
              (f.context.stop_cause.empty() ? std::string(" (the cause was not recorded)")
                                            : " (" + f.context.stop_cause + ")") +
              ": it says nothing about the memory it did not reach.";
    d.steps = {{StepRole::Remedy, "Run the test again and let it finish."}};
}

bool is_error(const Findings& f)
{
    return verdict(f.result) == Verdict::Error;
}

void error(const Findings& f, Diagnosis& d)
{
    d.plain = "The test could not complete" + (f.result.error.empty() ? std::string(".") : ": " + f.result.error + ".");
    d.steps = {{StepRole::Remedy, "Remove the cause named above and run the test again."}};
}

bool is_not_vram(const Findings& f)
{
    return not_vram_bytes(f.result) > 0;
}

void not_vram(const Findings& f, Diagnosis& d)
{
    d.plain = "No fault was found in the tested video memory.";
    d.steps = {{StepRole::Remedy, residency_step(f.on_windows)}};
}

bool card_records_rose(const Findings& f)
{
    return std::any_of(f.result.warnings.begin(), f.result.warnings.end(),
                       [](const std::string& warning) { return !is_throughput_fall_warning(warning); });
}

bool throughput_fell(const Findings& f)
{
    return std::any_of(f.result.warnings.begin(), f.result.warnings.end(), is_throughput_fall_warning);
}

void throughput_fall(const Findings& f, Diagnosis& d)
{
    const bool link = std::any_of(f.result.warnings.begin(), f.result.warnings.end(), is_link_fall_warning);
    d.plain = "No fault was found in the tested video memory.";
    d.steps = {{StepRole::Remedy,
                link ? "Test the card again at the memory's stock clock (undo any overclock): a throughput fall that "
                       "repeats there points at the memory or its link, even without a wrong word."
                     : "Check the card's cooling: it lowered its memory clock during the run."}};
}

void card_records(const Findings&, Diagnosis& d)
{
    d.plain = "No fault was found in the tested video memory.";
    d.steps = {{StepRole::Remedy, "Keep an eye on the card: its own error records rose during the run. Test it "
                                  "again with the heat soak before it goes back into service."}};
}

bool throttled(const Findings& f)
{
    return !clock_event_reason_names(clock_event_reasons_seen(f.context.telemetry_record.samples)).empty();
}

void throttling(const Findings&, Diagnosis& d)
{
    d.plain = "No fault was found in the tested video memory.";
    d.steps = {{StepRole::Remedy, "Check the card's cooling: it slowed itself during the run."}};
}

bool is_demo(const Findings& f)
{
    return f.facts.demo;
}

void demo(const Findings&, Diagnosis& d)
{
    d.plain = "No fault was found in the tested video memory.";
    d.steps = {{StepRole::Remedy, "This was a demonstration: connect the card to be repaired and test it."}};
}

bool always(const Findings&)
{
    return true;
}

void clean(const Findings& f, Diagnosis& d)
{
    d.plain = "No fault was found in the tested video memory.";
    d.steps = {{StepRole::Remedy, f.facts.minutes > 0
                                      ? "No repair of the video memory is needed."
                                      : "No repair of the video memory is needed. For a fault that appears only "
                                        "when the card is warm, test again with the heat soak (--profile heat-soak)."}};
}

// The kinds of finding, the weightiest first: the first whose test holds
// is the run's diagnosis.
struct Rule {
    const char* kind;
    bool (*applies)(const Findings&);
    void (*describe)(const Findings&, Diagnosis&);
};

const Rule rules[] = {
    {"dead-memory", is_dead_memory, dead_memory},
    {"stuck-lines", is_stuck_lines, stuck_lines},
    {"heat-related", is_heat_related, heat_related},
    {"read-path", is_read_path, read_path},
    {"unstable-cells", wrong_words, unstable_cells},
    {"card-lost", is_card_lost, card_lost},
    {"card-ecc", signalled, card_ecc},
    {"stopped", is_stopped, stopped},
    {"error", is_error, error},
    {"not-vram", is_not_vram, not_vram},
    {"card-records", card_records_rose, card_records},
    {"throughput-fall", throughput_fell, throughput_fall},
    {"throttling", throttled, throttling},
    {"demo", is_demo, demo},
    {"clean", always, clean},
};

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

Diagnosis diagnose(const Findings& findings)
{
    Diagnosis d;
    d.warnings = warnings_of(findings.result, findings.context, findings.facts);
    if (findings.result.aborted)
        d.stopped_by = findings.context.stop_cause.empty() ? "the cause was not recorded" : findings.context.stop_cause;
    for (const Rule& rule : rules) {
        if (!rule.applies(findings)) continue;
        d.kind = rule.kind;
        rule.describe(findings, d);
        break;
    }
    return d;
}

std::vector<std::string> step_texts(const Diagnosis& diagnosis)
{
    std::vector<std::string> texts;
    for (const DiagnosisStep& step : diagnosis.steps) texts.push_back(step.text);
    return texts;
}
