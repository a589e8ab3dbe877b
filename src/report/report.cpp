#include "report/report.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "engine/error_map.h"
#include "report/bit_verdict_words.h"
#include "report/diagnosis.h"
#include "report/hardware_report.h"
#include "report/identity_fields.h"
#include "report/region_lines.h"
#include "report/run_end_words.h"
#include "engine/memory_health.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/residency_check.h"
#include "platform/system_family.h"
#include "report/telemetry_report.h"

namespace {

const char* const table_format = "  %-30s %6s %12s %9s %12s %8s";
const char* const row_format = "  %-30s %6d %12s %9s %12s %8llu";

// Where the system kept its own account of the buffer (Windows): what it
// and the fills' timing each said. Why there was none is the JSON's to tell.
void print_residency_accounts(const SweepResult& result, OutputSink& out)
{
    const SystemResidency& system = result.system_residency;
    if (!system.available)
        return;
    out.field("VRAM by timing", result.residency.ran ? residency_detail(result.residency) : "the check did not run");
    out.field("VRAM by Windows", system_residency_text(system));
}

void print_header(const SweepResult& result, const ReportContext& context, OutputSink& out)
{
    out.rule();
    out.line(" Diagnostic run", Cyan);
    out.rule();
    out.field("Device", context.at_pci_address ? context.device_name + "  [" + context.pci_bus_id + "]"
                                               : context.device_name);
    print_identity_fields(context.identity, out);
    out.field("Test profile", context.profile_label);
    out.field("Buffer under test",
                format_bytes(context.buffer_bytes) + " of " + format_bytes(context.free_vram) + " free");
    out.field("Total VRAM", format_bytes(context.total_vram));
    // Memory the device served from elsewhere was not VRAM, so it is not counted as tested.
    out.field("Data verified",
                format_bytes(vram_bytes_verified(result)));
    if (not_vram_bytes(result) > 0)
        out.field("Not VRAM", format_bytes(not_vram_bytes(result)) +
                                    " of the buffer, served from system memory - not counted as tested", Yellow);
    if (!result.residency.not_judged.empty())
        out.field("Residency", residency_not_judged_text(result.residency));
    print_residency_accounts(result, out);
    if (!result.verified_on.empty())
        out.field("Verified on", result.verified_on);
    if (context.planned_passes > 0)
        out.field("Pattern passes", format_text("%d of %d", result.passes_done, context.planned_passes));
    else
        out.field("Pattern passes", format_text("%d", result.passes_done));
    out.field("Elapsed", format_duration(result.elapsed_seconds));
}

void print_pattern_table(const ResultAnalysis& analysis, OutputSink& out)
{
    out.blank();
    out.line(format_text(table_format, "Pattern", "Passes", "Verified", "Time", "Rate", "Errors"), White);
    out.line(format_text(table_format, std::string(30, '-').c_str(), "------", "------------", "---------",
                           "------------", "--------"),
               DarkGrey);
    for (const PatternRow& row : analysis.pattern_rows) {
        out.line(format_text(row_format, row.pattern_name.c_str(), row.passes, format_bytes(row.bytes_verified).c_str(),
                               format_duration(row.verify_seconds).c_str(), format_rate(row_rate(row)).c_str(),
                               static_cast<unsigned long long>(row.mismatches)),
                   row.mismatches > 0 ? Red : Default);
    }
    out.blank();
    out.rule();
}

void print_result_line(Verdict v, bool only_signalled, OutputSink& out)
{
    // A card that signalled a fault without a wrong word read back.
    if (v == Verdict::Fail && only_signalled) {
        out.line("  RESULT: FAIL  --  THE CARD SIGNALLED A HARDWARE FAULT", Red);
        out.rule();
        return;
    }
    struct Line {
        Verdict verdict;
        const char* text;
        Colour colour;
    };
    static const Line lines[] = {
        {Verdict::Pass, "  RESULT: PASS  --  no VRAM corruption detected", Green},
        {Verdict::Fail, "  RESULT: FAIL  --  VRAM CORRUPTION DETECTED", Red},
        {Verdict::Aborted, "  RESULT: ABORTED  --  test stopped before completion", Yellow},
        {Verdict::Error, "  RESULT: ERROR  --  the test could not complete", Red},
    };
    for (const Line& line : lines) {
        if (line.verdict == v)
            out.line(line.text, line.colour);
    }
    out.rule();
}

std::string bit_verdict_text(const BitVerdict& bit)
{
    return format_text("    word bit %-2d  ", bit.bit) + bit_verdict_words(bit);
}

// The faulty regions: a heading, then the regions' lines.
void print_faulty_regions(const ResultAnalysis& analysis, OutputSink& out)
{
    const std::vector<std::string> lines = faulty_region_lines(analysis.regions, analysis.bit_verdicts);
    if (lines.empty())
        return;
    out.blank();
    out.line(lines[0], White);
    for (std::size_t i = 1; i < lines.size(); ++i)
        out.line(lines[i], DarkRed);
}

void print_mismatch_details(const ResultAnalysis& analysis, std::uint64_t total, OutputSink& out)
{
    out.field("Errors found", std::to_string(total), Red);
    const ScreenOnlyFindings& only = analysis.screen_only;
    if (only.mismatches > 0)
        out.field("GPU check only",
                    format_text("%llu wrong words (%s) the host's re-read did not find - %s",
                                static_cast<unsigned long long>(only.mismatches), describe_bits(only.bits).c_str(),
                                only.disagreement.c_str()),
                    Red);

    if (!analysis.bit_verdicts.empty()) {
        std::vector<std::int32_t> bits;
        for (const BitVerdict& bit : analysis.bit_verdicts)
            bits.push_back(bit.bit);
        out.field("Affected data bits", join_numbers(bits), Red);
        out.blank();
        out.line("  Data-line analysis", White);
        for (const BitVerdict& bit : analysis.bit_verdicts)
            out.line(bit_verdict_text(bit), DarkRed);
        if (analysis.dead_memory)
            out.line("    dead memory: most wrong words read a second time held another wrong value", DarkRed);
    }

    const SecondReadCounts& again = analysis.second_read;
    if (again.stored + again.read_only + again.changing > 0) {
        out.blank();
        out.field("Second read", format_text("%llu stored, %llu read-only, %llu changing",
                                               static_cast<unsigned long long>(again.stored),
                                               static_cast<unsigned long long>(again.read_only),
                                               static_cast<unsigned long long>(again.changing)),
                    DarkRed);
    }
    if (analysis.complement.bytes_verified > 0)
        out.field("Complement check",
                    format_text("%llu wrong words in %s of failing chunks written with the complement",
                                static_cast<unsigned long long>(analysis.complement.mismatches),
                                format_bytes(analysis.complement.bytes_verified).c_str()),
                    analysis.complement.mismatches > 0 ? DarkRed : Default);

    if (!analysis.first_mismatches.empty()) {
        out.blank();
        out.line("  First mismatches (offset within the test buffer)", White);
        for (const Mismatch& m : analysis.first_mismatches) {
            out.line(format_text("    @ %s  (%.3f GiB)   expected %s   read %s   xor %s", format_hex64(m.offset).c_str(),
                                   static_cast<double>(m.offset) / 1073741824.0, format_hex32(m.expected).c_str(),
                                   format_hex32(m.actual).c_str(), format_hex32(m.expected ^ m.actual).c_str()),
                       DarkRed);
        }
    }

    if (!analysis.xor_masks.empty()) {
        out.blank();
        out.line("  XOR failure masks", White);
        for (const MaskCount& mask : analysis.xor_masks) {
            out.line(format_text("    %s  %-12s %llu occurrence(s)", format_hex32(mask.mask).c_str(),
                                   describe_bits(mask.mask).c_str(), static_cast<unsigned long long>(mask.count)),
                       DarkRed);
        }
    }

    print_faulty_regions(analysis, out);

    if (mapped_errors(analysis.error_map) > 0) {
        out.blank();
        out.line("  Error map (share of the errors in each 1/64 of the test buffer)", White);
        out.line("    |" + error_map_text(analysis.error_map) + "|", DarkRed);
        out.line("    . none   : under 1%   + under 10%   # 10% or more", DarkGrey);
    }
}

bool has_ecc(const TelemetrySnapshot& snapshot)
{
    return snapshot.has_ecc_corrected || snapshot.has_ecc_uncorrected;
}

// A counter that was not read is told so, never shown as 0.
std::string count_or_not_available(bool read, std::uint64_t count)
{
    return read ? std::to_string(count) : "not available";
}

// "3 corrected", or "corrected not available".
std::string ecc_count(bool read, std::uint64_t count, const std::string& kind)
{
    return read ? std::to_string(count) + " " + kind : kind + " not available";
}

void print_telemetry(const TelemetrySnapshot& before, const TelemetrySnapshot& after, OutputSink& out)
{
    out.blank();
    out.line("  Hardware telemetry", White);

    if (before.has_temperature) {
        std::string value = std::to_string(before.temperature_c) + " C";
        if (after.found && after.has_temperature) {
            const long long difference =
                static_cast<long long>(after.temperature_c) - static_cast<long long>(before.temperature_c);
            value += " -> " + std::to_string(after.temperature_c) + " C  (" + (difference >= 0 ? "+" : "") +
                     std::to_string(difference) + " C)";
        }
        out.field("GPU temperature", value);
    }
    if (before.has_fan) {
        std::string value = std::to_string(before.fan_percent) + "%";
        if (after.found && after.has_fan)
            value += " -> " + std::to_string(after.fan_percent) + "%";
        out.field("Fan speed", value);
    }
    if (before.has_pcie_link)
        out.field("PCIe link",
                    "Gen" + std::to_string(before.pcie_generation) + " x" + std::to_string(before.pcie_width));
    if (before.has_memory_clock)
        out.field("Memory clock", std::to_string(before.memory_clock_mhz) + " MHz");
    if (has_ecc(before)) {
        std::string value = ecc_count(before.has_ecc_corrected, before.ecc_corrected, "corrected") + " / " +
                            ecc_count(before.has_ecc_uncorrected, before.ecc_uncorrected, "uncorrected") +
                            " (driver session)";
        if (after.found && has_ecc(after))
            value += "  ->  " + count_or_not_available(after.has_ecc_corrected, after.ecc_corrected) + " / " +
                     count_or_not_available(after.has_ecc_uncorrected, after.ecc_uncorrected);
        out.field("ECC counters", value);
    }
    for (const HealthLine& line : health_lines(before.memory_health, after.found ? &after.memory_health : nullptr)) {
        if (line.changed)
            out.field(line.label, line.value + "  (changed during the run)", Yellow);
        else
            out.field(line.label, line.value);
    }
}

// `text` in lines of at most `width` columns, broken between words.
std::vector<std::string> wrapped(const std::string& text, std::size_t width)
{
    std::vector<std::string> lines(1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        start = end + 1;
    }
    return lines;
}

// The diagnosis's steps from `number` on, its meaning leading the first
// remedy; `fixed_said`: the fixed steps above already told the others.
void print_diagnosis_steps(const Diagnosis& d, int number, bool fixed_said, OutputSink& out)
{
    bool meaning_told = d.meaning.empty();
    for (const DiagnosisStep& step : d.steps) {
        if (fixed_said && step.role != StepRole::Remedy) continue;
        std::string text = step.text;
        if (!meaning_told && step.role == StepRole::Remedy) {
            text = d.meaning + " " + text;
            meaning_told = true;
        }
        const std::vector<std::string> lines = wrapped(text, 84);
        for (std::size_t i = 0; i < lines.size(); ++i)
            out.line((i == 0 ? format_text("    %d. ", number++) : std::string("       ")) + lines[i], DarkYellow);
    }
}

void print_closing_advice(bool run_passed, std::uint64_t total, const Diagnosis& diagnosis, OutputSink& out)
{
    out.blank();
    if (run_passed) {
        static const char* const notes[] = {
            "  Coverage notes",
            "    * only the allocated part of VRAM was tested; firmware/GSP-reserved memory (~300-400 MiB)",
            "      and the Windows display carve-out were not covered",
            "    * offsets are logical GPU virtual addresses, not physical DRAM chip locations",
            "    * thermal faults need time to appear - use the heat-soak profile to repeat the sweep",
        };
        for (const char* line : notes)
            out.line(line, DarkGrey);
        return;
    }
    if (total == 0)
        return;
    static const char* const steps[] = {
        "    1. Re-run once to confirm the failure is repeatable, then re-run from a cold card",
        "       to see whether the errors are thermal.",
        "    2. Reseat the card, clean the PCIe and power contacts, and re-run.",
        "    3. Verify auxiliary power (all 8-pin/12VHPWR connectors fully seated) and cooling.",
        "    4. If the same bits fail reliably, the card has a genuine VRAM defect.",
    };
    out.line("  Suggested next steps", Yellow);
    for (const char* line : steps)
        out.line(line, DarkYellow);
    print_diagnosis_steps(diagnosis, 5, true, out);
    out.line("    Note: ECC-equipped cards may silently correct single-bit errors, so a pass on such", DarkGrey);
    out.line("    a card is not proof that the memory cells are healthy.", DarkGrey);
}

// Part of the buffer was not VRAM, by the fills' timing or the system's own
// account: how to get a buffer that is all VRAM next time.
void print_residency_advice(const SweepResult& result, OutputSink& out)
{
    const ResidencyCheck& check = result.residency;
    if (not_vram_bytes(result) == 0)
        return;
    out.blank();
    out.line("  Not all of the buffer was VRAM", Yellow);
    if (check.not_vram_bytes > 0) {
        out.line("    " + format_bytes(check.not_vram_bytes) +
                       " of it was served far slower than the rest: the driver placed it in system",
                   DarkYellow);
        out.line("    memory or moved it out of VRAM, so those bytes were not tested as VRAM.", DarkYellow);
    }
    if (result.system_residency.not_vram_bytes > 0) {
        out.line("    By Windows' own account " + format_bytes(result.system_residency.not_vram_bytes) +
                       " of it was in system memory (the non-local segment),", DarkYellow);
        out.line("    so those bytes were not tested as VRAM.", DarkYellow);
    }
    if (platform::on_windows()) {
        out.line("    In the NVIDIA Control Panel (Manage 3D settings) set \"CUDA - Sysmem Fallback Policy:", DarkYellow);
        out.line("    Prefer No Sysmem Fallback\", close other GPU applications and re-run.", DarkYellow);
    } else {
        out.line("    Close other GPU applications and re-run, or test a smaller share of the free VRAM.", DarkYellow);
    }
}

// A failing run that was not stopped says how far it went.
void print_run_end(const SweepResult& result, OutputSink& out)
{
    const std::string words = run_end_words(result);
    if (!words.empty())
        out.field("Run ended", words, run_ended_by(result) == std::string("plan") ? Default : Yellow);
}

}  // namespace

void render_report(const SweepResult& result, const ReportContext& context, OutputSink& out)
{
    render_report(result, context, RunFacts(), out);
}

void render_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts, OutputSink& out)
{
    const ResultAnalysis analysis = analyse(result);
    const Diagnosis diagnosis = diagnose({result, context, facts, analysis, platform::on_windows()});
    const std::uint64_t total = total_mismatches(result);

    print_header(result, context, out);
    print_pattern_table(analysis, out);
    const Verdict v = verdict(result);
    print_result_line(v, total == 0 && !result.hardware_faults.empty(), out);
    if (!result.error.empty())
        out.field("Failure", result.error, DarkRed);
    // A stopped run names what stopped it; a failing one says its findings follow.
    if (v == Verdict::Aborted) out.field("Stopped", diagnosis.stopped_by, Yellow);
    if (result.aborted && v == Verdict::Fail) {
        const std::string cause = context.stop_cause.empty() ? "" : " (" + context.stop_cause + ")";
        out.field("Stopped", "before completion" + cause + " - the findings until then follow", Yellow);
    }
    print_run_end(result, out);
    print_hardware_findings(result, out);
    if (result.restart_unconfirmed)
        out.line("  Test the card again with host verification (--verify host): it runs no GPU kernel.",
                   DarkYellow);
    if (total > 0)
        print_mismatch_details(analysis, total, out);
    if (context.has_telemetry && context.telemetry_before.found) {
        print_telemetry(context.telemetry_before, context.telemetry_after, out);
        print_telemetry_findings(context.telemetry_record, out);
    }
    print_closing_advice(passed(result), total, diagnosis, out);
    if (total == 0 && !result.hardware_faults.empty()) {
        out.line("  Suggested next steps", Yellow);
        print_diagnosis_steps(diagnosis, 1, false, out);
    }
    print_residency_advice(result, out);
}
