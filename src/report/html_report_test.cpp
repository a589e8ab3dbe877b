#include "report/html_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "console/console_capture.h"
#include "report/html_charts.h"
#include "report/html_template.h"
#include "engine/test_patterns.h"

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

TEST(HtmlReport, SelfContained)
{
    for (const SweepResult& result : {clean_run(), failing_run()}) {
        const std::string page = page_of(result);
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find("http:"), page.find("http://www.w3.org/2000/svg"));  // only SVG's namespace name
        EXPECT_EQ(page.find("https:"), std::string::npos);
        EXPECT_EQ(page.find("url("), std::string::npos);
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

// Each item of the page's lists, the verdict and the field values are said
// in the text report too, so that the page cannot drift from it.
TEST(HtmlReport, SaysWhatTheTextReportSays)
{
    for (const SweepResult& result : {clean_run(), failing_run()}) {
        ReportContext context = context_named("NVIDIA GeForce RTX 3090");
        context.has_telemetry = true;
        context.telemetry_before.found = context.telemetry_after.found = true;
        context.telemetry_before.has_temperature = context.telemetry_after.has_temperature = true;
        context.telemetry_before.temperature_c = 40;
        context.telemetry_after.temperature_c = 63;
        context.telemetry_record = sampled_run();
        std::string text;
        {
            ConsoleCapture console(std::string(), true, 80);
            render_report(result, context, console_sink());
            text = collapsed(std::regex_replace(console.text(), std::regex("<[A-Za-z]+>"), ""));
        }
        // The driver and the start time come from the run's facts, beyond the text report.
        std::string page = render_html_report(result, context, RunFacts());
        const std::size_t identity = page.find("<section id=\"identity\">");
        page.erase(identity, page.find("</section>", identity) - identity);
        static const std::regex said("<(li|div class=\"verdict[^\"]*\" id=\"verdict\"|td)[^>]*>([^<]+)</");
        int checked = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), said); it != std::sregex_iterator(); ++it) {
            const std::string words = collapsed((*it)[2].str());
            if (words == " " || words.empty()) continue;
            EXPECT_NE(text.find(words), std::string::npos) << "not in the text report: " << words;
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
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
    EXPECT_NE(svg.find("40-72 C"), std::string::npos);
    EXPECT_NE(svg.find("200-220 W"), std::string::npos);

    // A heat soak's hundreds of passes: at most a dozen starts stay drawn.
    TelemetryRecord soak;
    for (int pass = 1; pass <= 1000; ++pass)
        soak.samples.push_back(sample(pass * 0.06, pass, 40 + pass / 100, std::nullopt));
    const std::string soaked = telemetry_chart(soak);
    EXPECT_EQ(occurrences(soaked, "<g class=\"pass-boundary\""), 8u);
    EXPECT_NE(soaked.find("<g class=\"pass-boundary\" data-pass=\"1\">"), std::string::npos);
    EXPECT_NE(soaked.find("<g class=\"pass-boundary\" data-pass=\"897\">"), std::string::npos);
    EXPECT_NE(soaked.find("every 128 passes"), std::string::npos);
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
