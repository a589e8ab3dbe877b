#include "report/html_charts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "console/format.h"
#include "report/html_template.h"
#include "engine/telemetry_bound.h"

namespace {

std::string number(double value)
{
    return format_text("%.1f", value);
}

std::string count_text(std::uint64_t count)
{
    return std::to_string(static_cast<unsigned long long>(count));
}

// Counts span from one to billions: heights follow their logarithm, so a
// single event still shows beside a flood.
double log_share(std::uint64_t count, std::uint64_t largest)
{
    if (count == 0 || largest == 0) return 0.0;
    return std::log10(static_cast<double>(count) + 1.0) / std::log10(static_cast<double>(largest) + 1.0);
}

const BitVerdict* find_bit(const std::vector<BitVerdict>& bits, int bit)
{
    for (const BitVerdict& verdict : bits) {
        if (verdict.bit == bit) return &verdict;
    }
    return nullptr;
}

}  // namespace

const char* lane_class(const BitVerdict* bit)
{
    if (bit == nullptr || (!bit->read_as_1 && !bit->read_as_0)) return "clean";
    if (!bit->stuck) return "unstable";
    return bit->read_as_1 ? "stuck-1" : "stuck-0";
}

std::string data_line_chart(const std::vector<BitVerdict>& bits)
{
    std::uint64_t largest = 0;
    for (const BitVerdict& bit : bits)
        largest = std::max({largest, bit.count_1, bit.count_0});

    const double lane_width = 22.0;
    const double left = 40.0;
    const double top = 12.0;
    const double height = 150.0;
    const double width = left + 32 * lane_width + 8;
    std::string svg = "<svg class=\"data-lines\" role=\"img\" viewBox=\"0 0 " + number(width) + " 200\" width=\"" +
                      number(width) + "\" height=\"200\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<title>Wrong reads per data line</title>";
    svg += "<line class=\"axis\" x1=\"" + number(left) + "\" y1=\"" + number(top + height) + "\" x2=\"" +
           number(width - 8) + "\" y2=\"" + number(top + height) + "\"/>";
    svg += "<text class=\"axis-label\" x=\"4\" y=\"" + number(top + 8) + "\">" + escape_html(count_text(largest)) +
           "</text>";
    svg += "<text class=\"axis-label\" x=\"4\" y=\"" + number(top + height) + "\">0</text>";
    for (int bit = 0; bit < 32; ++bit) {
        const BitVerdict* verdict = find_bit(bits, bit);
        const std::uint64_t ones = verdict != nullptr ? verdict->count_1 : 0;
        const std::uint64_t zeros = verdict != nullptr ? verdict->count_0 : 0;
        const double x = left + bit * lane_width;
        svg += "<g class=\"lane " + std::string(lane_class(verdict)) + "\" data-bit=\"" + std::to_string(bit) +
               "\" data-read-as-1=\"" + count_text(ones) + "\" data-read-as-0=\"" + count_text(zeros) + "\">";
        svg += "<title>bit " + std::to_string(bit) + ": read as 1 " + count_text(ones) + " times, as 0 " +
               count_text(zeros) + " times</title>";
        if (bit % 2 == 1)
            svg += "<rect class=\"lane-band\" x=\"" + number(x) + "\" y=\"" + number(top) + "\" width=\"" +
                   number(lane_width) + "\" height=\"" + number(height) + "\"/>";
        const double bar = (lane_width - 6) / 2;
        const struct {
            std::uint64_t count;
            const char* kind;
            double offset;
        } bars[] = {{ones, "read-as-1", 3.0}, {zeros, "read-as-0", 3.0 + bar}};
        for (const auto& b : bars) {
            if (b.count == 0) continue;
            const double h = std::max(2.0, height * log_share(b.count, largest));
            svg += "<rect class=\"bar " + std::string(b.kind) + "\" x=\"" + number(x + b.offset) + "\" y=\"" +
                   number(top + height - h) + "\" width=\"" + number(bar) + "\" height=\"" + number(h) + "\"/>";
        }
        svg += "<text class=\"bit-label\" x=\"" + number(x + lane_width / 2) + "\" y=\"" + number(top + height + 14) +
               "\">" + std::to_string(bit) + "</text>";
        svg += "</g>";
    }
    svg += "<text class=\"axis-label\" x=\"" + number(left) + "\" y=\"196\">data bit of the 32-bit word (bars: " +
           "read as 1 where 0 was written | read as 0 where 1 was written; height on a log scale)</text>";
    svg += "</svg>";
    return svg;
}

std::string error_map_strip(const ErrorMap& map, std::uint64_t buffer_bytes)
{
    const std::uint64_t total = mapped_errors(map);
    std::uint64_t largest = 0;
    for (std::uint64_t count : map)
        largest = std::max(largest, count);

    const double cell_width = 11.0;
    const double left = 10.0;
    const double width = left * 2 + cell_width * error_map_cells + 40;
    std::string svg = "<svg class=\"error-map\" role=\"img\" viewBox=\"0 0 " + number(width) + " 70\" width=\"" +
                      number(width) + "\" height=\"70\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<title>Wrong words in each 1/64 of the test buffer</title>";
    for (std::size_t cell = 0; cell < error_map_cells; ++cell) {
        const std::uint64_t count = map[cell];
        const double share = log_share(count, largest);
        // Empty cells pale grey; others from light to deep red by count.
        const std::string fill = count == 0 ? "#eef1f4"
                                            : format_text("hsl(0, 75%%, %.0f%%)", 85.0 - 50.0 * share);
        const std::uint64_t from = buffer_bytes / error_map_cells * cell;
        svg += "<rect class=\"cell" + std::string(count == 0 ? "" : " hit") + "\" data-cell=\"" +
               std::to_string(cell) + "\" data-count=\"" + count_text(count) + "\" x=\"" +
               number(left + cell * cell_width) + "\" y=\"4\" width=\"" + number(cell_width - 1) +
               "\" height=\"30\" fill=\"" + fill + "\"><title>" +
               escape_html("cell " + std::to_string(cell) + " from " + format_hex64(from) + ": " + count_text(count) +
                           " wrong words" +
                           (total > 0 ? format_text(" (%.1f%%)", 100.0 * static_cast<double>(count) /
                                                                    static_cast<double>(total))
                                      : std::string())) +
               "</title></rect>";
    }
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double x = left + quarter * 16 * cell_width;
        const std::uint64_t offset = buffer_bytes / 4 * static_cast<std::uint64_t>(quarter);
        svg += "<line class=\"tick\" x1=\"" + number(x) + "\" y1=\"34\" x2=\"" + number(x) + "\" y2=\"40\"/>";
        svg += "<text class=\"axis-label" + std::string(quarter == 0 ? " start" : quarter == 4 ? " end" : "") +
               "\" x=\"" + number(x) + "\" y=\"52\">" + escape_html(format_bytes(offset)) + "</text>";
    }
    svg += "<text class=\"axis-label start\" x=\"" + number(left) + "\" y=\"66\">offset within the test buffer</text>";
    svg += "</svg>";
    return svg;
}

namespace {

struct Series {
    const char* name;
    const char* unit;
    const char* css;
    std::function<std::optional<double>(const TelemetrySample&)> value;
};

std::string series_strip(const Series& series, const TelemetryRecord& record, double y0, double last_second)
{
    const double left = 100.0;
    const double plot_width = 610.0;
    const double height = 70.0;
    std::optional<double> low, high;
    for (const TelemetrySample& sample : record.samples) {
        if (auto v = series.value(sample)) {
            low = std::min(low.value_or(*v), *v);
            high = std::max(high.value_or(*v), *v);
        }
    }
    if (!low) return std::string();
    double span = *high - *low;
    if (span < 1.0) {  // a steady figure runs through the middle
        low = *low - 0.5;
        span = 1.0;
    }
    auto x_of = [&](double s) { return left + plot_width * (last_second > 0 ? s / last_second : 0.0); };
    auto y_of = [&](double v) { return y0 + height - height * (v - *low) / span; };

    std::string svg = "<g class=\"series " + std::string(series.css) + "\">";
    svg += "<rect class=\"plot\" x=\"" + number(left) + "\" y=\"" + number(y0) + "\" width=\"" + number(plot_width) +
           "\" height=\"" + number(height) + "\"/>";
    svg += "<text class=\"series-name\" x=\"4\" y=\"" + number(y0 + 12) + "\">" + escape_html(series.name) + "</text>";
    svg += "<text class=\"axis-label\" x=\"4\" y=\"" + number(y0 + 28) + "\">" +
           escape_html(format_text("%.0f-%.0f %s", *low, *high, series.unit)) + "</text>";
    std::string points;
    for (const TelemetrySample& sample : record.samples) {
        if (auto v = series.value(sample))
            points += number(x_of(sample.seconds)) + "," + number(y_of(*v)) + " ";
    }
    svg += "<polyline class=\"line\" points=\"" + points + "\"/>";
    svg += "</g>";
    return svg;
}

}  // namespace

std::string telemetry_chart(const TelemetryRecord& record)
{
    const Series all[] = {
        {"Temperature", "C", "temperature",
         [](const TelemetrySample& s) -> std::optional<double> {
             if (!s.temperature_c) return std::nullopt;
             return static_cast<double>(*s.temperature_c);
         }},
        {"Memory clock", "MHz", "memory-clock",
         [](const TelemetrySample& s) -> std::optional<double> {
             if (!s.memory_clock_mhz) return std::nullopt;
             return static_cast<double>(*s.memory_clock_mhz);
         }},
        {"Power", "W", "power",
         [](const TelemetrySample& s) -> std::optional<double> {
             if (!s.power_mw) return std::nullopt;
             return static_cast<double>(*s.power_mw) / 1000.0;
         }},
    };
    double last_second = 0.0;
    for (const TelemetrySample& sample : record.samples)
        last_second = std::max(last_second, sample.seconds);

    std::string strips;
    double y = 8.0;
    for (const Series& series : all) {
        const std::string strip = series_strip(series, record, y, last_second);
        if (strip.empty()) continue;
        strips += strip;
        y += 84.0;
    }
    if (strips.empty()) return std::string();

    const double left = 100.0;
    const double plot_width = 610.0;
    auto x_of = [&](double s) { return left + plot_width * (last_second > 0 ? s / last_second : 0.0); };
    const double bottom = y - 14.0;
    // A heat soak runs hundreds of passes: then only every n-th start is
    // drawn, so that at most a dozen stay readable.
    int last_pass = 0;
    for (const TelemetrySample& sample : record.samples)
        last_pass = std::max(last_pass, sample.pass);
    const int every = pass_mark_stride(last_pass);
    std::string marks;
    int pass = 0;
    for (const TelemetrySample& sample : record.samples) {
        if (sample.pass == pass || sample.pass == 0) continue;
        pass = sample.pass;
        if ((pass - 1) % every != 0) continue;
        const double x = x_of(sample.seconds);
        marks += "<g class=\"pass-boundary\" data-pass=\"" + std::to_string(pass) + "\"><line x1=\"" + number(x) +
                 "\" y1=\"8\" x2=\"" + number(x) + "\" y2=\"" + number(bottom) + "\"/><text class=\"axis-label\" x=\"" +
                 number(x + 2) + "\" y=\"" + number(bottom + 12) + "\">" + std::to_string(pass) + "</text></g>";
    }
    if (record.errors_began) {
        const double x = x_of(record.errors_began->seconds);
        marks += "<g class=\"errors-began\" data-pass=\"" + std::to_string(record.errors_began->pass) + "\"><line x1=\"" +
                 number(x) + "\" y1=\"4\" x2=\"" + number(x) + "\" y2=\"" + number(bottom) +
                 "\"/><text x=\"" + number(std::min(x + 3, left + plot_width - 80)) + "\" y=\"" + number(bottom + 26) +
                 "\">errors began</text></g>";
    }
    const double total_height = bottom + 34;
    std::string svg = "<svg class=\"telemetry\" role=\"img\" viewBox=\"0 0 720 " + number(total_height) +
                      "\" width=\"720\" height=\"" + number(total_height) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<title>Temperature, memory clock and power over time</title>";
    svg += strips + marks;
    svg += "<text class=\"axis-label\" x=\"" + number(left) + "\" y=\"" + number(bottom + 26) +
           "\">" + (every == 1 ? std::string("passes numbered at their start")
                                 : format_text("pass 1, then every %d passes, numbered at their start", every)) +
           "; time 0 to " + escape_html(format_duration(last_second)) + "</text>";
    svg += "</svg>";
    return svg;
}
