#include "report/html_report.h"

#include <utility>
#include <vector>

#include "console/format.h"
#include "console/product.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/residency_check.h"
#include "platform/system_family.h"
#include "report/html_fields.h"
#include "report/html_findings.h"
#include "report/html_health.h"
#include "report/html_job.h"
#include "report/html_page_style.h"
#include "report/html_template.h"
#include "report/identity_fields.h"
#include "report/diagnosis.h"
#include "report/page_words.h"
#include "report/run_end_words.h"

namespace {

const char* const page_template = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Orvalen VRAM test report &#8211; {{device}}</title>
<style>{{style}}{{running}}</style>
</head>
<body>
<header>
{{shop}}
<p class="product">Orvalen VRAM diagnostic {{version}} &#8211; test report</p>
<div class="verdict {{verdict_class}}" id="verdict">{{verdict}}{{simulated}}</div>
{{failure}}
</header>
{{summary}}
{{steps}}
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
{{coverage}}
<div class="closing">
{{signatures}}
<footer>{{footer}}</footer>
</div>
</body>
</html>
)";

struct VerdictWords {
    const char* css;
    std::string text;
};

VerdictWords verdict_words(const SweepResult& result)
{
    const Verdict v = verdict(result);
    if (v == Verdict::Fail && total_mismatches(result) == 0 && !result.hardware_faults.empty())
        return {"fail", "RESULT: FAIL \u2014 THE CARD SIGNALLED A HARDWARE FAULT"};
    switch (v) {
    case Verdict::Pass: return {"pass", "RESULT: PASS \u2014 no VRAM corruption detected"};
    case Verdict::Fail: return {"fail", "RESULT: FAIL \u2014 VRAM CORRUPTION DETECTED"};
    case Verdict::Aborted: return {"aborted", "RESULT: ABORTED \u2014 test stopped before completion"};
    default: return {"error", "RESULT: ERROR \u2014 the test could not complete"};
    }
}

std::string identity_rows(const ReportContext& context, const RunFacts& facts)
{
    std::string rows = field_row("Device", context.device_name + "  [" + context.pci_bus_id + "]");
    for (const auto& field : identity_field_list(context.identity))
        rows += field_row(field.first, field.second);
    rows += field_row("Display driver", facts.display_driver.empty() ? "not known" : facts.display_driver);
    if (facts.api == "vulkan")
        rows += field_row("Tested through", "Vulkan (" + facts.vulkan_driver + ")");
    else
        rows += field_row("CUDA driver", facts.cuda_version.empty() ? "not known" : facts.cuda_version);
    rows += field_row("Drives a display", facts.drives_display);
    if (facts.demo) rows += field_row("Mode", "SIMULATED \u2013 demo run on a simulated card and memory", "warn");
    return rows;
}

std::string duration_rows(const SweepResult& result, const RunFacts& facts)
{
    if (facts.minutes <= 0) return field_row("Elapsed", format_duration(result.elapsed_seconds));
    // A soak ends early with the sweep of its first failing pass, or when it is stopped.
    std::string early;
    if (result.elapsed_seconds < facts.minutes * 60.0) {
        if (result.stopped_on_failure) early = "  (ended with the sweep of the first failing pass)";
        else if (!result.completed) early = "  (cut short)";
    }
    return field_row("Heat soak planned", std::to_string(facts.minutes) + " min") +
           field_row("Elapsed", format_duration(result.elapsed_seconds) + early, early.empty() ? "" : "warn");
}

std::string settings_rows(const SweepResult& result, const ReportContext& context, const RunFacts& facts,
                          const Diagnosis& diagnosis)
{
    std::string rows;
    if (verdict(result) == Verdict::Aborted) rows += field_row("Stopped", diagnosis.stopped_by, "warn");
    rows += field_row("Test profile", page_words(context.profile_label));
    rows += field_row("Buffer under test",
                      format_bytes(context.buffer_bytes) + " of " + format_bytes(context.free_vram) + " free");
    rows += field_row("Total VRAM", format_bytes(context.total_vram));
    // Memory the device served from elsewhere was not VRAM, so it is not counted as tested.
    rows += field_row("Data verified",
                      format_bytes(vram_bytes_verified(result)));
    if (not_vram_bytes(result) > 0)
        rows += field_row("Not VRAM",
                          "\u26a0 " + format_bytes(not_vram_bytes(result)) +
                              " of the buffer, served from system memory \u2013 not counted as tested",
                          "warn");
    if (!result.residency.not_judged.empty())
        rows += field_row("Residency", residency_not_judged_text(result.residency));
    if (!result.verified_on.empty()) rows += field_row("Verified on", result.verified_on);
    rows += field_row("Pattern passes", context.planned_passes > 0
                                            ? format_text("%d of %d", result.passes_done, context.planned_passes)
                                            : format_text("%d", result.passes_done));
    const std::string run_end = run_end_words(result);
    if (!run_end.empty()) rows += field_row("Run ended", run_end);
    rows += duration_rows(result, facts);
    if (!facts.started.empty())
        rows += field_row("Started", local_time_text(facts.started, local_utc_offset_minutes()));
    return rows;
}

// "1, 5, 9" or, for a long soak, "1, 5, 9 … 397": the numbers of the
// pattern's passes in the order the run made them; a summary of passes
// shows as "13 … 3997".
std::string pass_numbers(const SweepResult& result, const std::string& pattern)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;  // first and last pass
    for (const PassResult& pass : result.passes) {
        if (pass.pattern_name == pattern)
            spans.emplace_back(pass.number, pass.summary.is_summary ? pass.summary.last_number : pass.number);
    }
    std::string text;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans.size() > 6 && i == 3) {
            text += " \u2026 " + std::to_string(spans.back().second);
            break;
        }
        text += (i == 0 ? "" : ", ") + std::to_string(spans[i].first);
        if (spans.size() <= 6 && spans[i].second != spans[i].first)
            text += " \u2026 " + std::to_string(spans[i].second);
    }
    return text;
}

std::string pass_table(const SweepResult& result, const ResultAnalysis& analysis)
{
    std::string table = "<table class=\"grid\" id=\"pass-table\"><thead><tr><th>Pattern</th><th>Pass numbers</th>"
                        "<th class=\"num\">Passes</th><th class=\"num\">Verified</th><th class=\"num\">Time</th>"
                        "<th class=\"num\">Rate</th><th class=\"num\">Errors</th></tr></thead><tbody>";
    for (const PatternRow& row : analysis.pattern_rows) {
        table += std::string("<tr") + (row.mismatches > 0 ? " class=\"bad\"" : "") + ">" +
                 element("td", "", row.pattern_name) + element("td", "", pass_numbers(result, row.pattern_name)) +
                 element("td", "num", std::to_string(row.passes)) +
                 element("td", "num", format_bytes(row.bytes_verified)) +
                 element("td", "num", format_duration(row.verify_seconds)) +
                 element("td", "num", page_words(format_rate(row_rate(row)))) +
                 element("td", "num", count_text(static_cast<unsigned long long>(row.mismatches))) + "</tr>";
    }
    return table + "</tbody></table>" +
           element("p", "note",
                   "A pass is one pattern written over the whole buffer and read back; a sweep is one round of the "
                   "profile's patterns. Passes are numbered 1, 2, 3 \u2026 in the order they ran, here, on the live "
                   "line, in the chart and in \u201cErrors began\u201d; Passes counts each pattern's passes.");
}

std::string summary_section(const Diagnosis& d)
{
    std::string body = element("p", "plain", d.plain) + "<table class=\"fields\">";
    if (!d.what_failed.empty()) body += field_row("What failed", d.what_failed, "bad");
    if (!d.meaning.empty()) body += field_row("Diagnosis", d.meaning);
    if (!d.steps.empty()) body += field_row("Recommended action", d.steps.front().text);
    body += "</table>";
    if (!d.warnings.empty()) {
        body += "<ul class=\"warnings\">";
        for (const PageWarning& warning : d.warnings) body += element("li", warning.kind, warning.text);
        body += "</ul>";
    }
    return "<section id=\"summary\">" + body + "</section>\n";
}

std::string steps_section(const Diagnosis& d, bool wrong_words)
{
    if (d.steps.size() < 2) return std::string();
    std::string body = text_list(step_texts(d), "steps", "ol");
    if (wrong_words)
        body += element("p", "note",
                        "ECC-equipped cards may silently correct single-bit errors, so a pass on such a card is not "
                        "proof that the memory cells are healthy.");
    return section("next-steps", "Next steps, most useful first", body);
}

std::string coverage_section(bool on_windows, bool heat_soak)
{
    std::vector<std::string> notes = {
        std::string("Only the allocated part of VRAM was tested; firmware/GSP-reserved memory (~300\u2013400 MiB)") +
            (on_windows ? " and the Windows display carve-out were" : " was") + " not covered.",
        "Offsets are logical GPU virtual addresses, not physical DRAM chip locations.",
    };
    if (!heat_soak)
        notes.push_back("Thermal faults need time to appear: the heat soak repeats the sweep while the card is warm.");
    return section("coverage", "Coverage notes", text_list(notes));
}

std::string footer(const RunFacts& facts)
{
    std::string text = std::string("Written by ") + product_name + " " + product_version;
    if (!facts.started.empty()) text += " \u2013 run started " + local_time_text(facts.started, local_utc_offset_minutes());
    if (!facts.log_path.empty()) text += " \u2013 log file: " + facts.log_path;
    return escape_html(text);
}

}  // namespace

std::string render_html_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts)
{
    const ResultAnalysis analysis = analyse(result);
    const VerdictWords words = verdict_words(result);
    const bool on_windows = platform::on_windows();
    const Diagnosis diagnosis = diagnose({result, context, facts, analysis, on_windows});
    std::string failure;
    if (!result.error.empty()) failure = element("p", "failure", "Failure: " + result.error);
    const RunningTexts running{context.device_name, verdict_word(verdict(result)), facts.job.ticket,
                               std::string(product_name) + " " + product_version, facts.demo};
    const std::string when = facts.started.empty() ? std::string() : local_time_text(facts.started, local_utc_offset_minutes());
    return fill_template(page_template,
                         {
                             text_slot("device", context.device_name),
                             markup_slot("style", html_page_style()),
                             markup_slot("running", running_header_style(running)),
                             markup_slot("shop", shop_header(facts.job, when)),
                             text_slot("version", product_version),
                             text_slot("verdict_class", words.css),
                             text_slot("verdict", words.text),
                             markup_slot("simulated", facts.demo ? "<span class=\"simulated\">SIMULATED</span>" : ""),
                             markup_slot("failure", failure),
                             markup_slot("summary", summary_section(diagnosis)),
                             markup_slot("steps", steps_section(diagnosis, total_mismatches(result) > 0)),
                             markup_slot("identity", identity_rows(context, facts)),
                             markup_slot("settings", settings_rows(result, context, facts, diagnosis)),
                             markup_slot("pass_table", pass_table(result, analysis)),
                             markup_slot("findings", findings_sections(result, analysis, context.buffer_bytes)),
                             markup_slot("health", health_section(context, result)),
                             markup_slot("coverage", passed(result) ? coverage_section(on_windows, facts.minutes > 0) : ""),
                             markup_slot("signatures", signature_block(facts.job)),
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
