// The health figures over time: one strip per figure that was read, each
// from zero with labelled ticks, a steady figure told as its one value.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>
#include <optional>

#include "console/format.h"
#include "engine/telemetry_bound.h"
#include "engine/throughput_fall.h"
#include "report/html_charts.h"
#include "report/html_template.h"
#include "report/svg_parts.h"

namespace {

struct Series {
    const char* name;
    const char* unit;
    const char* css;
    std::function<std::optional<double>(const TelemetrySample&)> value;
};

const double plot_left = 130.0;
const double plot_width = 580.0;
const double strip_height = 60.0;
const double strip_pitch = 80.0;

struct Span {
    double low = 0, high = 0;
    bool read = false;
};

Span span_of(const Series& series, const TelemetryRecord& record)
{
    Span span;
    for (const TelemetrySample& sample : record.samples) {
        const std::optional<double> v = series.value(sample);
        if (!v) continue;
        span.low = span.read ? std::min(span.low, *v) : *v;
        span.high = span.read ? std::max(span.high, *v) : *v;
        span.read = true;
    }
    return span;
}

std::string value_text(double value, const char* unit)
{
    return tick_text(std::round(value * 10) / 10) + " " + unit;
}

std::string series_strip(const Series& series, const Span& span, const TelemetryRecord& record, double y0,
                         double last_second)
{
    const Plot plot{plot_left, y0, plot_width, strip_height, zero_based_axis(span.high)};
    auto x_of = [&](double s) { return plot_left + plot_width * (last_second > 0 ? s / last_second : 0.0); };
    std::string svg = "<g class=\"series " + std::string(series.css) + "\">";
    svg += "<rect class=\"plot\" x=\"" + svg_number(plot_left) + "\" y=\"" + svg_number(y0) + "\" width=\"" +
           svg_number(plot_width) + "\" height=\"" + svg_number(strip_height) + "\"/>";
    svg += value_ticks(plot, series.unit);
    // The name above the strip's left end, clear of the tick labels beside it.
    svg += "<text class=\"series-name\" x=\"" + svg_number(plot_left) + "\" y=\"" + svg_number(y0 - 4) + "\">" +
           escape_html(series.name) + "</text>";
    // The range read, in the panel's corner: one value when it never moved.
    const std::string read = span.low == span.high ? value_text(span.low, series.unit) + " throughout"
                                                    : value_text(span.low, series.unit) + " to " +
                                                          value_text(span.high, series.unit);
    svg += "<text class=\"series-range\" x=\"" + svg_number(plot_left + plot_width) + "\" y=\"" + svg_number(y0 - 4) +
           "\">" + escape_html(read) + "</text>";
    std::string points;
    for (const TelemetrySample& sample : record.samples) {
        if (auto v = series.value(sample)) points += svg_number(x_of(sample.seconds)) + "," + svg_number(plot.y_of(*v)) + " ";
    }
    svg += "<polyline class=\"line\" points=\"" + points + "\"/>";
    return svg + "</g>";
}

const Series all_series[] = {
    {"Temperature", "\u00b0C", "temperature",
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

// Pass starts (every n-th of a long soak) and the moment errors began.
std::string time_marks(const TelemetryRecord& record, double last_second, double bottom, int every)
{
    auto x_of = [&](double s) { return plot_left + plot_width * (last_second > 0 ? s / last_second : 0.0); };
    std::string marks;
    int pass = 0;
    for (const TelemetrySample& sample : record.samples) {
        if (sample.pass == pass || sample.pass == 0) continue;
        pass = sample.pass;
        if ((pass - 1) % every != 0) continue;
        const double x = x_of(sample.seconds);
        // Near the right edge the number goes left of its line, inside the chart.
        const bool at_end = x > plot_left + plot_width - 40;
        marks += "<g class=\"pass-boundary\" data-pass=\"" + std::to_string(pass) + "\"><line x1=\"" + svg_number(x) +
                 "\" y1=\"8\" x2=\"" + svg_number(x) + "\" y2=\"" + svg_number(bottom) + "\"/><text class=\"axis-label" +
                 (at_end ? " end" : "") + "\" x=\"" + svg_number(at_end ? x - 2 : x + 2) + "\" y=\"" +
                 svg_number(bottom + 12) + "\">" + std::to_string(pass) + "</text></g>";
    }
    if (record.errors_began) {
        const double x = x_of(record.errors_began->seconds);
        marks += "<g class=\"errors-began\" data-pass=\"" + std::to_string(record.errors_began->pass) +
                 "\"><line x1=\"" + svg_number(x) + "\" y1=\"4\" x2=\"" + svg_number(x) + "\" y2=\"" + svg_number(bottom) +
                 "\"/><text x=\"" + svg_number(std::min(x + 3, plot_left + plot_width - 150)) + "\" y=\"" +
                 svg_number(bottom + 26) + "\">errors began in pass " + std::to_string(record.errors_began->pass) +
                 "</text></g>";
    }
    return marks;
}

// The fill rate of the pass each sample was taken in, when it was timed:
// the point that stands for it.
Series fill_rate_series(const FillRates& rates)
{
    return {"Fill rate", "GB/s", "fill-rate", [&rates](const TelemetrySample& s) -> std::optional<double> {
                const auto after = std::upper_bound(rates.points.begin(), rates.points.end(), s.pass,
                                                    [](int pass, const PassRate& p) { return pass < p.pass; });
                if (after == rates.points.begin()) return std::nullopt;
                const PassRate& point = *(after - 1);
                if (s.pass - point.pass >= rates.stride) return std::nullopt;
                return point.fill_bytes_per_second / 1e9;
            }};
}

}  // namespace

std::string telemetry_chart(const TelemetryRecord& record, const FillRates& rates)
{
    double last_second = 0.0;
    int last_pass = 0;
    for (const TelemetrySample& sample : record.samples) {
        last_second = std::max(last_second, sample.seconds);
        last_pass = std::max(last_pass, sample.pass);
    }
    std::string strips;
    double y = 18.0;  // room for the first strip's range above it
    std::vector<Series> drawn(std::begin(all_series), std::end(all_series));
    // Only a run long enough for the throughput check draws its rates.
    if (rates.points.size() >= 2 * rate_window) drawn.push_back(fill_rate_series(rates));
    for (const Series& series : drawn) {
        const Span span = span_of(series, record);
        if (!span.read) continue;
        strips += series_strip(series, span, record, y, last_second);
        y += strip_pitch;
    }
    if (strips.empty()) return std::string();

    const double bottom = y - (strip_pitch - strip_height);
    // A heat soak runs hundreds of passes: then only every n-th start is
    // drawn, so that at most a dozen stay readable.
    const int every = pass_mark_stride(last_pass);
    const double total_height = bottom + 52;
    std::string svg = "<svg class=\"telemetry\" role=\"img\" viewBox=\"0 0 720 " + svg_number(total_height) +
                      "\" width=\"720\" height=\"" + svg_number(total_height) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<title>Temperature, memory clock, power and fill rate over time</title>";
    svg += strips + time_marks(record, last_second, bottom, every);
    svg += "<text class=\"axis-label\" x=\"" + svg_number(plot_left) + "\" y=\"" + svg_number(bottom + 44) + "\">" +
           (every == 1 ? std::string("dashed lines: the start of each pass, by its number")
                       : format_text("dashed lines: the start of pass 1, then every %d passes", every)) +
           escape_html("; time from 0 to " + format_duration(last_second)) + "</text>";
    svg += "</svg>";
    return svg;
}
