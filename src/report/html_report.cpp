#include "report/html_report.h"

#include <vector>

#include "console/format.h"
#include "engine/hardware_fault.h"
#include "report/html_charts.h"
#include "report/html_page_style.h"
#include "report/html_template.h"
#include "engine/memory_health.h"
#include "engine/mismatch_analysis.h"
#include "engine/telemetry_sampler.h"

namespace {

const char* const page_template = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Orvalen VRAM test report - {{device}}</title>
<style>{{style}}</style>
</head>
<body>
<header>
<p class="product">Orvalen VRAM diagnostic - test report</p>
<div class="verdict {{verdict_class}}" id="verdict">{{verdict}}</div>
{{failure}}
</header>
<section id="identity">
<h2>Card and driver</h2>
<table class="fields">{{identity}}</table>
</section>
<section id="settings">
<h2>Settings and tested bytes</h2>
<table class="fields">{{settings}}</table>
</section>
<section id="passes">
<h2>Passes</h2>
{{pass_table}}
</section>
{{findings}}
{{health}}
{{advice}}
<footer>{{footer}}</footer>
</body>
</html>
)";

std::string field_row(const std::string& label, const std::string& value, const std::string& css = std::string())
{
    return "<tr><th>" + escape_html(label) + "</th>" + element("td", css, value) + "</tr>";
}

std::string section(const std::string& id, const std::string& title, const std::string& body,
                    bool new_page = false)
{
    return "<section id=\"" + id + "\"" + (new_page ? " class=\"new-page\"" : "") + "><h2>" + escape_html(title) +
           "</h2>" + body + "</section>\n";
}

struct VerdictWords {
    const char* css;
    std::string text;
};

VerdictWords verdict_words(const SweepResult& result)
{
    const Verdict v = verdict(result);
    if (v == Verdict::Fail && total_mismatches(result) == 0 && !result.hardware_faults.empty())
        return {"fail", "RESULT: FAIL  --  THE CARD SIGNALLED A HARDWARE FAULT"};
    switch (v) {
    case Verdict::Pass: return {"pass", "RESULT: PASS  --  no VRAM corruption detected"};
    case Verdict::Fail: return {"fail", "RESULT: FAIL  --  VRAM CORRUPTION DETECTED"};
    case Verdict::Aborted: return {"aborted", "RESULT: ABORTED  --  test stopped before completion"};
    default: return {"error", "RESULT: ERROR  --  the test could not complete"};
    }
}

std::string identity_rows(const ReportContext& context, const RunFacts& facts)
{
    std::string rows = field_row("Device", context.device_name) + field_row("PCI bus", context.pci_bus_id);
    rows += field_row("Display driver", facts.display_driver.empty() ? "not known" : facts.display_driver);
    if (facts.api == "vulkan")
        rows += field_row("Tested through", "Vulkan (" + facts.vulkan_driver + ")");
    else
        rows += field_row("CUDA driver", facts.cuda_version.empty() ? "not known" : facts.cuda_version);
    rows += field_row("Drives a display", facts.drives_display);
    if (facts.demo) rows += field_row("Mode", "demo: simulated card and memory");
    return rows;
}

std::string settings_rows(const SweepResult& result, const ReportContext& context, const RunFacts& facts)
{
    std::string rows = field_row("Test profile", context.profile_label);
    rows += field_row("Buffer under test",
                      format_bytes(context.buffer_bytes) + " of " + format_bytes(context.free_vram) + " free");
    rows += field_row("Total VRAM", format_bytes(context.total_vram));
    rows += field_row("Data verified", format_bytes(result.bytes_verified));
    if (!result.verified_on.empty()) rows += field_row("Verified on", result.verified_on);
    rows += field_row("Pattern passes", context.planned_passes > 0
                                            ? format_text("%d of %d", result.passes_done, context.planned_passes)
                                            : format_text("%d", result.passes_done));
    rows += field_row("Elapsed", format_duration(result.elapsed_seconds));
    if (!facts.started.empty()) rows += field_row("Started", facts.started);
    return rows;
}

std::string pass_table(const ResultAnalysis& analysis)
{
    std::string table = "<table class=\"grid\" id=\"pass-table\"><thead><tr><th>Pattern</th><th class=\"num\">Passes</th>"
                        "<th class=\"num\">Verified</th><th class=\"num\">Time</th><th class=\"num\">Rate</th>"
                        "<th class=\"num\">Errors</th></tr></thead><tbody>";
    for (const PatternRow& row : analysis.pattern_rows) {
        table += std::string("<tr") + (row.mismatches > 0 ? " class=\"bad\"" : "") + ">" +
                 element("td", "", row.pattern_name) + element("td", "num", std::to_string(row.passes)) +
                 element("td", "num", format_bytes(row.bytes_verified)) +
                 element("td", "num", format_duration(row.verify_seconds)) +
                 element("td", "num", format_rate(row_rate(row))) +
                 element("td", "num", std::to_string(static_cast<unsigned long long>(row.mismatches))) + "</tr>";
    }
    return table + "</tbody></table>";
}

std::string bit_verdict_text(const BitVerdict& bit)
{
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    if (!bit.stuck)
        return format_text("unstable: read as 1 %llu times, as 0 %llu times (failing cell / weak driver)",
                           n(bit.count_1), n(bit.count_0));
    if (bit.read_as_1) return format_text("stuck at 1  (%llu events)", n(bit.count_1));
    return format_text("stuck at 0  (%llu events)", n(bit.count_0));
}

std::string findings(const SweepResult& result, const ResultAnalysis& analysis, std::uint64_t buffer_bytes)
{
    const std::uint64_t total = total_mismatches(result);
    std::string out;
    std::string faults;
    for (const HardwareFault& fault : result.hardware_faults)
        faults += "<li>" + escape_html("Hardware fault: " + describe_hardware_fault(fault)) + "</li>";
    for (const std::string& warning : result.warnings)
        faults += "<li class=\"warning\">" + escape_html("Warning: " + warning) + "</li>";
    if (!faults.empty()) out += section("hardware", "Hardware findings", "<ul>" + faults + "</ul>");
    if (total == 0) return out;

    std::string lines = "<table class=\"fields\">" +
                        field_row("Errors found", std::to_string(static_cast<unsigned long long>(total)), "bad");
    std::vector<std::int32_t> bits;
    for (const BitVerdict& bit : analysis.bit_verdicts)
        bits.push_back(bit.bit);
    if (!bits.empty()) lines += field_row("Affected data bits", join_numbers(bits), "bad");
    lines += "</table>";
    lines += "<figure>" + data_line_chart(analysis.bit_verdicts) +
             "<figcaption><span class=\"key stuck-1\"></span>stuck at 1 <span class=\"key stuck-0\"></span>stuck "
             "at 0 <span class=\"key unstable\"></span>unstable</figcaption></figure>";
    std::string verdicts;
    for (const BitVerdict& bit : analysis.bit_verdicts)
        verdicts += "<li class=\"" + std::string(lane_class(&bit)) + "\">" +
                    escape_html(format_text("word bit %d  ", bit.bit) + bit_verdict_text(bit)) + "</li>";
    if (!verdicts.empty()) lines += "<ul class=\"bit-verdicts\">" + verdicts + "</ul>";
    out += section("data-lines", "Data-line analysis", lines, true);

    if (mapped_errors(analysis.error_map) > 0)
        out += section("error-map", "Error map (share of the errors in each 1/64 of the test buffer)",
                       "<figure>" + error_map_strip(analysis.error_map, buffer_bytes) + "</figure>");

    const SecondReadCounts& again = analysis.second_read;
    if (again.stored + again.read_only + again.changing > 0) {
        const auto n = [](std::uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); };
        out += section("second-read", "Second read",
                       "<table class=\"grid\"><thead><tr><th class=\"num\">stored</th><th class=\"num\">read-only</th>"
                       "<th class=\"num\">changing</th></tr>"
                       "</thead><tbody><tr>" +
                           element("td", "num", n(again.stored)) + element("td", "num", n(again.read_only)) +
                           element("td", "num", n(again.changing)) + "</tr></tbody></table>");
    }

    if (!analysis.first_mismatches.empty()) {
        std::string rows;
        for (const Mismatch& m : analysis.first_mismatches)
            rows += "<tr>" + element("td", "mono", format_hex64(m.offset)) +
                    element("td", "num", format_text("%.3f GiB", static_cast<double>(m.offset) / 1073741824.0)) +
                    element("td", "mono", format_hex32(m.expected)) + element("td", "mono", format_hex32(m.actual)) +
                    element("td", "mono", format_hex32(m.expected ^ m.actual)) + "</tr>";
        out += section("first-mismatches", "First mismatches (offset within the test buffer)",
                       "<table class=\"grid\"><thead><tr><th>Offset</th><th class=\"num\">GiB</th><th>Expected</th><th>Read</th>"
                       "<th>XOR</th></tr></thead><tbody>" +
                           rows + "</tbody></table>");
    }
    if (!analysis.xor_masks.empty()) {
        std::string rows;
        for (const MaskCount& mask : analysis.xor_masks)
            rows += "<tr>" + element("td", "mono", format_hex32(mask.mask)) +
                    element("td", "", describe_bits(mask.mask)) +
                    element("td", "num", std::to_string(static_cast<unsigned long long>(mask.count))) + "</tr>";
        out += section("xor-masks", "XOR failure masks",
                       "<table class=\"grid\"><thead><tr><th>Mask</th><th>Bits</th><th class=\"num\">Occurrences</th></tr>"
                       "</thead><tbody>" +
                           rows + "</tbody></table>");
    }
    return out;
}

std::string snapshot_rows(const TelemetrySnapshot& before, const TelemetrySnapshot& after)
{
    std::string rows;
    const bool later = after.found;
    if (before.has_temperature) {
        std::string value = std::to_string(before.temperature_c) + " C";
        if (later && after.has_temperature) value += " -> " + std::to_string(after.temperature_c) + " C";
        rows += field_row("GPU temperature", value);
    }
    if (before.has_fan) {
        std::string value = std::to_string(before.fan_percent) + "%";
        if (later && after.has_fan) value += " -> " + std::to_string(after.fan_percent) + "%";
        rows += field_row("Fan speed", value);
    }
    if (before.has_pcie_link)
        rows += field_row("PCIe link",
                          "Gen" + std::to_string(before.pcie_generation) + " x" + std::to_string(before.pcie_width));
    if (before.has_memory_clock) rows += field_row("Memory clock", std::to_string(before.memory_clock_mhz) + " MHz");
    for (const HealthLine& line : health_lines(before.memory_health, later ? &after.memory_health : nullptr))
        rows += field_row(line.label, line.changed ? line.value + "  (changed during the run)" : line.value,
                          line.changed ? "warn" : "");
    return rows;
}

std::string health(const ReportContext& context, const TelemetryRecord& telemetry)
{
    // As in the text report: nothing of the card's health when it was not read.
    if (!context.has_telemetry || !context.telemetry_before.found) return std::string();
    std::string body;
    const std::string before_after = snapshot_rows(context.telemetry_before, context.telemetry_after);
    if (!before_after.empty())
        body += "<h3>Before and after the run</h3><table class=\"fields\">" + before_after + "</table>";
    const std::string chart = telemetry_chart(telemetry);
    if (!chart.empty()) body += "<h3>Through the run</h3><figure>" + chart + "</figure>";
    // The text report's words on the sampled figures.
    std::string rows;
    if (const TelemetrySample* peak = peak_temperature(telemetry.samples)) {
        std::string value = std::to_string(*peak->temperature_c) + " C at " + format_duration(peak->seconds);
        if (peak->pass > 0) value += " (pass " + std::to_string(peak->pass) + ")";
        rows += field_row("Peak temperature", value);
    }
    const std::string throttling = clock_event_reason_names(clock_event_reasons_seen(telemetry.samples));
    if (!throttling.empty()) rows += field_row("Throttling seen", throttling, "warn");
    if (telemetry.errors_began) {
        const ErrorsBegan& began = *telemetry.errors_began;
        std::string value = "pass " + std::to_string(began.pass) + ", by " + format_duration(began.seconds);
        if (began.temperature_c) value += " at " + std::to_string(*began.temperature_c) + " C";
        rows += field_row("Errors began", value, "bad");
    }
    if (!rows.empty()) body += "<table class=\"fields\">" + rows + "</table>";
    if (body.empty()) return std::string();
    return section("health", "Memory health and hardware telemetry", body, true);
}

// The text report's closing words, item by item.
std::string advice(const SweepResult& result, const ResultAnalysis& analysis)
{
    const std::uint64_t total = total_mismatches(result);
    if (passed(result)) {
        return section("coverage", "Coverage notes",
                       "<ul>"
                       "<li>only the allocated part of VRAM was tested; firmware/GSP-reserved memory (~300-400 MiB) "
                       "and the Windows display carve-out were not covered</li>"
                       "<li>offsets are logical GPU virtual addresses, not physical DRAM chip locations</li>"
                       "<li>thermal faults need time to appear - use the heat-soak profile to repeat the sweep</li>"
                       "</ul>");
    }
    std::vector<std::string> steps;
    if (total > 0) {
        steps = {
            "Re-run once to confirm the failure is repeatable, then re-run from a cold card to see whether the "
            "errors are thermal.",
            "Reseat the card, clean the PCIe and power contacts, and re-run.",
            "Verify auxiliary power (all 8-pin/12VHPWR connectors fully seated) and cooling.",
            "If the same bits fail reliably, the card has a genuine VRAM defect.",
        };
        const SecondReadCounts& again = analysis.second_read;
        if (again.stored > 0)
            steps.push_back("The second read found the same wrong values: the words are stored wrong - suspect the "
                            "memory chip or its solder joints.");
        if (again.read_only > 0)
            steps.push_back("Wrong words read right the second time: the fault is on the way out - check memory "
                            "clocks, cooling and the memory bus before the chips.");
        if (again.changing > 0)
            steps.push_back("Wrong words changed between two reads: that memory holds nothing - suspect a dead "
                            "memory chip, its supply or its solder joints.");
    } else if (!result.hardware_faults.empty()) {
        steps = {
            "Re-run from a cold card to see whether the fault repeats or is thermal.",
            "Look at the card's retired pages and remapped rows after a driver reload or reset.",
            "A card that stopped responding: reseat it, check auxiliary power and the PCIe slot.",
        };
    }
    if (steps.empty()) return std::string();
    std::string list = "<ol>";
    for (const std::string& step : steps)
        list += element("li", "", step);
    list += "</ol>";
    if (total > 0)
        list += element("p", "note",
                        "Note: ECC-equipped cards may silently correct single-bit errors, so a pass on such a card "
                        "is not proof that the memory cells are healthy.");
    return section("next-steps", "Suggested next steps", list);
}

std::string footer(const RunFacts& facts)
{
    std::string text = "Written by tamsic";
    if (!facts.log_path.empty()) text += " - log file: " + facts.log_path;
    return escape_html(text);
}

}  // namespace

std::string render_html_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts)
{
    const ResultAnalysis analysis = analyse(result);
    const VerdictWords words = verdict_words(result);
    std::string failure;
    if (!result.error.empty()) failure = element("p", "failure", "Failure: " + result.error);
    return fill_template(page_template,
                         {
                             text_slot("device", context.device_name),
                             markup_slot("style", html_page_style()),
                             text_slot("verdict_class", words.css),
                             text_slot("verdict", words.text),
                             markup_slot("failure", failure),
                             markup_slot("identity", identity_rows(context, facts)),
                             markup_slot("settings", settings_rows(result, context, facts)),
                             markup_slot("pass_table", pass_table(analysis)),
                             markup_slot("findings", findings(result, analysis, context.buffer_bytes)),
                             markup_slot("health", health(context, context.telemetry_record)),
                             markup_slot("advice", advice(result, analysis)),
                             markup_slot("footer", footer(facts)),
                         });
}

std::string html_path_beside(const std::string& log_path)
{
    const std::string suffix = ".log";
    if (log_path.size() > suffix.size() && log_path.compare(log_path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return log_path.substr(0, log_path.size() - suffix.size()) + ".html";
    return log_path + ".html";
}
