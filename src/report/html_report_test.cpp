#include "report/html_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_capture.h"
#include "engine/hardware_fault.h"
#include "engine/sweep/pass_list_bound.h"
#include "engine/test_patterns.h"
#include "report/html_charts.h"
#include "report/html_template.h"
#include "report/page_words.h"

namespace {

const std::uint64_t gib = 1ull << 30;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(HtmlTemplate, FillsSlotsAndKeepsTextAsText)
{
    struct Case {
        const char* page;
        std::vector<Slot> slots;
        const char* expected;
    };
    const Case cases[] = {
        {"<p>{{name}}</p>", {text_slot("name", "<script>alert(1)</script>")},
         "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        {"<a title=\"{{t}}\">", {text_slot("t", "a\" onmouseover='x' & b")},
         "<a title=\"a&quot; onmouseover=&#39;x&#39; &amp; b\">"},
        {"<div>{{body}}</div>", {markup_slot("body", "<b>made here</b>")}, "<div><b>made here</b></div>"},
        // A value is not read again for slots; an unknown slot stays in sight.
        {"{{a}}{{b}}", {text_slot("a", "{{b}}")}, "{{b}}{{b}}"},
        {"x {{unclosed", {}, "x {{unclosed"},
        {"{{a}}-{{a}}", {text_slot("a", "1")}, "1-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill_template(c.page, c.slots), c.expected) << c.page;
    EXPECT_EQ(element("td", "num", "1 < 2"), "<td class=\"num\">1 &lt; 2</td>");
}

PassResult clean_pass(const TestPattern& pattern)
{
    PassResult pass;
    pass.pattern_name = pattern.name;
    pass.value = pattern.value;
    pass.sweep = 1;
    pass.bytes_verified = 8 * gib;
    pass.verify_seconds = 2.0;
    pass.wrote_1 = pattern.value;  // the address pattern's levels come from the others
    pass.wrote_0 = ~pattern.value;
    return pass;
}

ReportContext context_named(const std::string& name)
{
    ReportContext context;
    context.device_name = name;
    context.pci_bus_id = "0000:01:00.0";
    context.profile_label = "Quick - 4 core patterns, 1 pass";
    context.total_vram = 24 * gib;
    context.free_vram = 20 * gib;
    context.buffer_bytes = 16 * gib;
    context.planned_passes = 4;
    return context;
}

// Bit 3 stuck at 1, bit 9 stuck at 0, bit 20 unstable; words stored wrong
// and words that changed on the second read; errors in two cells.
SweepResult failing_run()
{
    SweepResult result;
    result.completed = true;
    for (const TestPattern& pattern : core_patterns())
        result.passes.push_back(clean_pass(pattern));
    PassResult& pass = result.passes[1];
    pass.mismatches = 40;
    pass.first_mismatches.push_back({gib, 0xFFFFFFFFu, 0xFFFFFDFFu});
    pass.xor_masks = {{0x00000200u, 30}, {0x00100008u, 10}};
    pass.bit_counts = {{3, 1, 12}, {9, 0, 30}, {20, 1, 2}, {20, 0, 5}};
    pass.error_map[5] = 30;
    pass.error_map[63] = 10;
    pass.second_read.stored = 30;
    pass.second_read.changing = 10;
    pass.second_read.bits_repeated = (1u << 3) | (1u << 9);
    pass.second_read.bits_not_repeated = 1u << 20;
    result.passes_done = 4;
    result.bytes_verified = 32 * gib;
    return result;
}

SweepResult clean_run()
{
    SweepResult result;
    result.completed = true;
    for (const TestPattern& pattern : core_patterns())
        result.passes.push_back(clean_pass(pattern));
    result.passes_done = 4;
    result.bytes_verified = 32 * gib;
    return result;
}

std::string page_of(const SweepResult& result, const std::string& name = "NVIDIA GeForce RTX 3090")
{
    return render_html_report(result, context_named(name), RunFacts());
}

TEST(HtmlReport, NameFromTheDriverWithMarkupStaysText)
{
    const std::string page = page_of(failing_run(), "<script>alert(1)</script>");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(occurrences(page, "&lt;script&gt;alert(1)&lt;/script&gt;"), 2u);  // title and identity
    EXPECT_EQ(page.find("{{"), std::string::npos);
}

// A soak of slow passes: only the first minutes' are kept one by one.
TEST(HtmlReport, PassTableNumbersTheSummarisedPassesOfASoak)
{
    SweepResult soak;
    soak.completed = true;
    const std::vector<TestPattern> patterns = core_patterns();
    for (int i = 0; i < 40; ++i) {
        PassResult pass = clean_pass(patterns[static_cast<std::size_t>(i) % patterns.size()]);
        pass.number = i + 1;
        pass.sweep = i / 4 + 1;
        pass.begun_seconds = i * 100.0;
        add_pass_bounded(soak.passes, std::move(pass));
    }
    const std::string page = page_of(soak);
    EXPECT_NE(page.find("<td>1, 5 \u2026 37</td>"), std::string::npos);      // the first pass, then a summary
    EXPECT_NE(page.find("<td>4 \u2026 36, 40</td>"), std::string::npos);     // a summary, then the newest
    EXPECT_NE(page.find("<td class=\"num\">10</td>"), std::string::npos);  // each pattern's passes
}

TEST(HtmlReport, SelfContained)
{
    for (const SweepResult& result : {clean_run(), failing_run()}) {
        const std::string page = page_of(result);
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find("http:"), page.find("http://www.w3.org/2000/svg"));  // only SVG's namespace name
        EXPECT_EQ(page.find("https:"), std::string::npos);
        // Fills name patterns of the page itself, url(#...), and nothing else.
        EXPECT_EQ(occurrences(page, "url("), occurrences(page, "url(#"));
        EXPECT_EQ(page.find("<link"), std::string::npos);
        EXPECT_EQ(page.find("<img"), std::string::npos);
    }
}

TelemetryRecord sampled_run();

std::string collapsed(const std::string& text)
{
    static const std::regex tags("<[^>]*>");
    static const std::regex blanks("\\s+");
    std::string plain = std::regex_replace(text, tags, " ");
    for (const auto& entity : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (std::size_t at = plain.find(entity.first); at != std::string::npos; at = plain.find(entity.first, at))
            plain.replace(at, entity.first.size(), entity.second);
    }
    return std::regex_replace(plain, blanks, " ");
}


// The text report's lines, kept as they were printed.
class LinesSink : public OutputSink {
public:
    std::vector<std::string> lines;
    void line(const std::string& text, Colour, bool) override { lines.push_back(text); }
    void error_line(const std::string&) override {}
    void log(const std::string&) override {}
    void log_result(const std::string&) override {}
    bool log_is_open() const override { return false; }
    std::string log_path() const override { return std::string(); }
    bool draws_progress() const override { return false; }
};

// A card read before and after: a clock that fell, corrected ECC errors
// that rose, remapped rows, and what identifies it.
ReportContext read_card()
{
    ReportContext context = context_named("NVIDIA GeForce RTX 3090");
    context.identity.uuid = "GPU-12345678-9abc-def0-1234-56789abcdef0";
    context.identity.serial = "1324521012345";
    context.identity.vbios_version = "94.02.42.00.A9";
    context.identity.board_part_number = "900-1G133-2530-000";
    context.has_telemetry = true;
    TelemetrySnapshot& before = context.telemetry_before;
    before.found = before.has_temperature = before.has_fan = before.has_pcie_link = before.has_memory_clock = true;
    before.has_ecc_corrected = before.has_ecc_uncorrected = true;
    before.temperature_c = 40;
    before.fan_percent = 30;
    before.pcie_generation = 4;
    before.pcie_width = 16;
    before.memory_clock_mhz = 9751;
    before.ecc_corrected = 4;
    before.memory_health.remapped_corrected = {true, 0};
    before.memory_health.remapped_uncorrected = {true, 0};
    before.memory_health.remapping_pending = {true, 0};
    before.memory_health.remapping_failed = {true, 0};
    TelemetrySnapshot after = before;
    after.temperature_c = 63;
    after.fan_percent = 55;
    after.memory_clock_mhz = 9001;
    after.ecc_corrected = 9;
    after.memory_health.remapped_corrected = {true, 2};
    context.telemetry_after = after;
    context.telemetry_record = sampled_run();
    return context;
}

struct ModelCase {
    const char* name;
    SweepResult result;
    ReportContext context;
    RunFacts facts;
};

std::vector<ModelCase> model_cases()
{
    SweepResult spilled = clean_run();
    spilled.residency.ran = true;
    spilled.residency.not_vram_bytes = 256ull << 20;
    spilled.warnings = {"corrected ECC errors (driver session) rose from 4 to 9 during the run"};
    SweepResult complement = failing_run();
    complement.completed = false;
    complement.stopped_on_failure = true;
    complement.passes[1].complement.bytes_verified = 64ull << 20;
    complement.passes[1].complement.mismatches = 7;
    complement.passes[1].complement.bit_counts = {{27, 0, 7}};
    complement.passes[1].screen_only = {3, 1u << 5, "the GPU counted 43, the host 40"};
    SweepResult dead = failing_run();
    dead.passes[1].second_read.changing = 400;
    SweepResult card_fault = clean_run();
    HardwareFault fault;
    fault.kind = HardwareFaultKind::CardEcc;
    fault.call = "ecc_uncorrected";
    fault.text = "uncorrected ECC errors (driver session) rose from 0 to 2 during the run";
    card_fault.hardware_faults = {fault};
    SweepResult stopped = clean_run();
    stopped.completed = false;
    stopped.aborted = true;
    stopped.passes_done = 2;
    stopped.elapsed_seconds = 75;
    SweepResult broken = clean_run();
    broken.completed = false;
    broken.error = "cuMemcpyDtoH failed: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)";

    RunFacts job;
    job.started = "2026-02-03T08:07:05Z";
    job.job = {"Bench <&> Board", "1 High St", "+1 555 0100", "T-4711", "Jane \"JD\" Doe", "Sam", "fan <noisy>", ""};
    RunFacts soak = job;
    soak.minutes = 10;
    ReportContext stopped_context = read_card();
    stopped_context.planned_passes = 0;
    stopped_context.stop_cause = "Ctrl+C";
    return {
        {"host-backed memory and rising corrected ECC", spilled, read_card(), job},
        {"complement check and GPU-only findings", complement, read_card(), job},
        {"dead memory", dead, read_card(), RunFacts()},
        {"the card's own ECC fault", card_fault, read_card(), job},
        {"a heat soak stopped by Ctrl+C", stopped, stopped_context, soak},
        {"a run that could not complete", broken, read_card(), RunFacts()},
    };
}

// The scalar texts of a JSON value, strings and numbers alike.
void leaves(const nlohmann::json& value, std::vector<std::string>& out)
{
    if (value.is_object() || value.is_array()) {
        for (const auto& item : value) leaves(item, out);
    } else if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_number_unsigned() || value.is_number_integer()) {
        out.push_back(value.dump());
    }
}

// The JSON report's figures a reader of the page needs, as texts.
std::vector<std::string> json_figures(const std::string& text)
{
    const nlohmann::json report = nlohmann::json::parse(text);
    std::vector<std::string> figures;
    for (const char* key : {"errors", "stopped", "failure", "warnings", "job"}) leaves(report[key], figures);
    leaves(report["device"]["identity"], figures);
    for (const auto& fault : report["hardware_faults"]) figures.push_back(fault["text"].get<std::string>());
    for (const auto& bit : report["bits"]) leaves(bit, figures);
    leaves(report["complement_check"]["mismatches"], figures);
    for (const char* when : {"before", "after"}) {
        leaves(report["memory_health"][when], figures);
        for (const char* key : {"temperature_c", "fan_percent", "memory_clock_mhz", "ecc_corrected", "ecc_uncorrected"})
            leaves(report["telemetry"][when][key], figures);
    }
    return figures;
}

// The text report's "Label ..... value" fields and its finding lines.
std::vector<std::string> text_report_says(const LinesSink& sink)
{
    static const std::regex field("^  (\\S.*?) \\.+ (.*)$");
    static const std::regex finding("^  +(word bit .*|dead memory: .*|Warning: .*|RESULT: (PASS|FAIL|ABORTED|ERROR))");
    std::vector<std::string> said;
    for (const std::string& line : sink.lines) {
        std::smatch m;
        if (std::regex_search(line, m, field)) {
            said.push_back(m[1].str());
            said.push_back(page_words(m[2].str()));
        } else if (std::regex_search(line, m, finding)) {
            said.push_back(page_words(m[1].str()));
        }
    }
    return said;
}

// Whatever the text report or the JSON tells of a run, the page tells too.
TEST(HtmlReport, ShowsEveryFieldOfTheTextReportAndTheJson)
{
    for (const ModelCase& c : model_cases()) {
        LinesSink sink;
        render_report(c.result, c.context, sink);
        const std::string page = collapsed(render_html_report(c.result, c.context, c.facts));
        std::vector<std::string> wanted = text_report_says(sink);
        const std::vector<std::string> figures = json_figures(render_json_report(c.result, c.context, c.facts));
        wanted.insert(wanted.end(), figures.begin(), figures.end());
        EXPECT_GT(wanted.size(), 10u) << c.name;
        for (const std::string& said : wanted)
            EXPECT_NE(page.find(std::regex_replace(page_words(said), std::regex("\\s+"), " ")), std::string::npos)
                << c.name << ": " << said;
    }
}

TEST(HtmlReport, JobFromTheShopShowsAsTextInTheHeaderAndTheRunningHeader)
{
    RunFacts facts;
    facts.job.shop = "<b>Bench</b>";
    facts.job.ticket = "T-1</style><script>";
    facts.job.logo_data_uri = "data:image/png;base64,iVBORw0KGgo=";
    const std::string page = render_html_report(failing_run(), context_named("GPU"), facts);
    EXPECT_NE(page.find("&lt;b&gt;Bench&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(occurrences(page, "</style>"), 1u);
    EXPECT_NE(page.find("Ticket T-1\\3c \\2f style\\3e \\3c script\\3e "), std::string::npos);
    EXPECT_NE(page.find("<img class=\"logo\" alt=\"\" src=\"data:image/png;base64,iVBORw0KGgo=\">"), std::string::npos);
    EXPECT_NE(page.find("counter(page) \" of \" counter(pages)"), std::string::npos);
    EXPECT_EQ(occurrences(page, "class=\"sign-line\""), 2u);
}

TEST(HtmlCharts, DataLinesHaveALaneEachWithItsClassAndCounts)
{
    const SweepResult result = failing_run();
    const std::string svg = data_line_chart(analyse(result).bit_verdicts);
    EXPECT_EQ(occurrences(svg, "<g class=\"lane "), 32u);
    const char* const lanes[] = {
        "<g class=\"lane stuck-1\" data-bit=\"3\" data-read-as-1=\"12\" data-read-as-0=\"0\">",
        "<g class=\"lane stuck-0\" data-bit=\"9\" data-read-as-1=\"0\" data-read-as-0=\"30\">",
        "<g class=\"lane unstable\" data-bit=\"20\" data-read-as-1=\"2\" data-read-as-0=\"5\">",
        "<g class=\"lane clean\" data-bit=\"31\" data-read-as-1=\"0\" data-read-as-0=\"0\">",
    };
    for (const char* lane : lanes)
        EXPECT_NE(svg.find(lane), std::string::npos) << lane;
    EXPECT_EQ(occurrences(svg, "class=\"bar read-as-1\""), 2u);
    EXPECT_EQ(occurrences(svg, "class=\"bar read-as-0\""), 2u);
    // Linear: 30 wrong reads stand 2.5 times as tall as 12, on an axis to 30
    // with its ticks labelled, each bar with its count and each lane its letter.
    EXPECT_NE(svg.find("height=\"120.0\" fill=\"#bbdefb\"/><line class=\"bar-marks\""), std::string::npos);
    EXPECT_NE(svg.find("height=\"48.0\" fill=\"#b71c1c\""), std::string::npos);
    for (const char* label : {">0</text>", ">10</text>", ">30</text>", ">12</text>", ">S1</text>", ">S0</text>", ">U</text>"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
}

TEST(HtmlCharts, ErrorMapHasSixtyFourCellsAndTheBufferOnTheAxis)
{
    ErrorMap map{};
    map[0] = 1;
    map[63] = 5000000000ull;
    const std::string svg = error_map_strip(map, 16 * gib);
    EXPECT_EQ(occurrences(svg, "<rect class=\"cell"), 64u);
    EXPECT_EQ(occurrences(svg, "<rect class=\"cell hit\""), 2u);
    EXPECT_NE(svg.find("data-cell=\"63\" data-count=\"5000000000\""), std::string::npos);
    EXPECT_NE(svg.find("data-cell=\"1\" data-count=\"0\""), std::string::npos);
    EXPECT_NE(svg.find(">0 B</text>"), std::string::npos);
    EXPECT_NE(svg.find(">8.00 GiB</text>"), std::string::npos);
    EXPECT_NE(svg.find(">16.00 GiB</text>"), std::string::npos);

    // Counts a tenth apart land in shades apart, and the legend prints them.
    ErrorMap near{};
    near[0] = 1768;
    near[1] = 16384;
    const std::string shaded = error_map_strip(near, 16 * gib);
    EXPECT_NE(shaded.find("data-count=\"1768\" x=\"10.0\" y=\"4\" width=\"10.0\" height=\"30\" fill=\"#fcd5d0\""),
              std::string::npos);
    EXPECT_NE(shaded.find("data-count=\"16384\" x=\"21.0\" y=\"4\" width=\"10.0\" height=\"30\" fill=\"#5f0f0a\""),
              std::string::npos);
    for (const char* step : {">none<", ">1\u20133276<", ">13108\u201316384<"})
        EXPECT_NE(shaded.find(step), std::string::npos) << step;
}

TelemetrySample sample(double seconds, int pass, std::optional<std::uint32_t> temperature,
                       std::optional<std::uint32_t> power_mw)
{
    TelemetrySample s;
    s.seconds = seconds;
    s.pass = pass;
    s.temperature_c = temperature;
    s.power_mw = power_mw;
    return s;
}

TEST(HtmlCharts, TelemetryChartShowsWhatWasRead)
{
    EXPECT_EQ(telemetry_chart(TelemetryRecord()), "");
    TelemetryRecord unread;
    unread.samples = {sample(0, 0, std::nullopt, std::nullopt), sample(5, 1, std::nullopt, std::nullopt)};
    EXPECT_EQ(telemetry_chart(unread), "");  // nothing read is not a flat line at 0

    TelemetryRecord record;
    record.samples = {sample(0, 0, 40, std::nullopt), sample(10, 1, 55, 200000), sample(20, 1, 61, 210000),
                      sample(30, 2, 70, std::nullopt), sample(40, 3, 72, 220000)};
    record.errors_began = ErrorsBegan{2, 35.0, 70};
    const std::string svg = telemetry_chart(record);
    EXPECT_NE(svg.find("class=\"series temperature\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"series power\""), std::string::npos);
    EXPECT_EQ(svg.find("class=\"series memory-clock\""), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<g class=\"pass-boundary\""), 3u);
    EXPECT_NE(svg.find("<g class=\"errors-began\" data-pass=\"2\">"), std::string::npos);
    // Each strip from zero with round, labelled ticks, and the range read.
    for (const char* label : {">0 \u00b0C<", ">80 \u00b0C<", ">0 W<", ">300 W<", "40 \u00b0C to 72 \u00b0C", "200 W to 220 W"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    TelemetryRecord steady;
    steady.samples = {sample(0, 1, 45, std::nullopt), sample(10, 1, 45, std::nullopt)};
    EXPECT_NE(telemetry_chart(steady).find(">45 \u00b0C throughout<"), std::string::npos);

    // A heat soak's hundreds of passes: at most a dozen starts stay drawn.
    TelemetryRecord soak;
    for (int pass = 1; pass <= 1000; ++pass)
        soak.samples.push_back(sample(pass * 0.06, pass, 40 + pass / 100, std::nullopt));
    const std::string soaked = telemetry_chart(soak);
    EXPECT_EQ(occurrences(soaked, "<g class=\"pass-boundary\""), 8u);
    EXPECT_NE(soaked.find("<g class=\"pass-boundary\" data-pass=\"1\">"), std::string::npos);
    EXPECT_NE(soaked.find("<g class=\"pass-boundary\" data-pass=\"897\">"), std::string::npos);
    EXPECT_NE(soaked.find("every 128 passes"), std::string::npos);

    // A pass that begins at the very end has its number left of its line,
    // inside the chart's 720 px, not cut off at its right edge.
    TelemetryRecord late;
    late.samples = {sample(0, 1, 40, std::nullopt), sample(10, 2, 41, std::nullopt)};
    EXPECT_NE(telemetry_chart(late).find("<text class=\"axis-label end\" x=\"708.0\""), std::string::npos);
}

// The passes' device-timed fill rates, a strip of their own beside the
// figures sampled, the untimed passes left out rather than drawn at 0; a
// run too short for the throughput check draws none.
TEST(HtmlCharts, TelemetryChartDrawsThePassesFillRates)
{
    TelemetryRecord record;
    FillRates rates;
    for (int pass = 1; pass <= 8; ++pass) {
        record.samples.push_back(sample(pass * 10.0, pass, 40, std::nullopt));
        if (pass != 2) rates.points.push_back({pass, pass < 5 ? 900e9 : 600e9});
    }
    const std::string svg = telemetry_chart(record, rates);
    EXPECT_NE(svg.find("class=\"series fill-rate\""), std::string::npos);
    EXPECT_NE(svg.find("600 GB/s to 900 GB/s"), std::string::npos) << svg;
    EXPECT_EQ(telemetry_chart(record).find("fill-rate"), std::string::npos);
    rates.points.resize(5);
    EXPECT_EQ(telemetry_chart(record, rates).find("fill-rate"), std::string::npos);
}

TelemetryRecord sampled_run()
{
    TelemetryRecord record;
    record.samples = {sample(0, 0, 40, 100000), sample(12.5, 1, 66, 250000), sample(25, 2, 63, 240000)};
    record.samples[1].clock_event_reasons = 0x20;
    record.errors_began = ErrorsBegan{2, 20.0, 64};
    return record;
}

TEST(HtmlReport, PageNameFollowsTheLog)
{
    EXPECT_EQ(html_path_beside("/x/logs/tamsic_20261214-073648.log"), "/x/logs/tamsic_20261214-073648.html");
    EXPECT_EQ(html_path_beside("C:\\a\\tamsic_1_2.log"), "C:\\a\\tamsic_1_2.html");
}

}  // namespace
