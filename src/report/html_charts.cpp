#include "report/html_charts.h"

#include <algorithm>

#include "console/format.h"
#include "report/chart_axis.h"
#include "report/svg_parts.h"
#include "report/html_template.h"

namespace {

std::string count_text(std::uint64_t count)
{
    return std::to_string(static_cast<unsigned long long>(count));
}

const BitVerdict* find_bit(const std::vector<BitVerdict>& bits, int bit)
{
    for (const BitVerdict& verdict : bits) {
        if (verdict.bit == bit) return &verdict;
    }
    return nullptr;
}

// Bars that survive a greyscale print: stuck at 1 solid, stuck at 0
// hatched, unstable dotted. The marks are one dashed line over a plain bar,
// not a pattern fill: a printer's PDF turns each patterned bar into an image
// of its own, megabytes for a page of unstable bits.
struct BarLook {
    const char* fill;
    const char* mark;      // colour of the marks; null: a solid bar
    double mark_width;     // of the dashed line, as a share of the bar's width
    const char* dashes;
};

BarLook bar_look(const char* lane)
{
    const std::string kind = lane;
    if (kind == "stuck-0") return {"#bbdefb", "#0d47a1", 1.0, "2 2"};
    if (kind == "unstable") return {"#ffe0b2", "#e65100", 0.4, "2.5 1.5"};
    return {"#b71c1c", nullptr, 0, ""};
}

std::string bar_svg(const char* kind, const char* lane, double x, double y, double width, double height)
{
    const BarLook look = bar_look(lane);
    std::string svg = "<rect class=\"bar " + std::string(kind) + "\" x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) +
                      "\" width=\"" + svg_number(width) + "\" height=\"" + svg_number(height) + "\" fill=\"" + look.fill +
                      "\"/>";
    if (look.mark == nullptr) return svg;
    const std::string middle = svg_number(x + width / 2);
    return svg + "<line class=\"bar-marks\" x1=\"" + middle + "\" y1=\"" + svg_number(y + height) + "\" x2=\"" + middle +
           "\" y2=\"" + svg_number(y) + "\" stroke=\"" + look.mark + "\" stroke-width=\"" +
           svg_number(width * look.mark_width) + "\" stroke-dasharray=\"" + look.dashes + "\"/>";
}

std::string lane_bars(const Plot& plot, double x, double lane_width, const BitVerdict* verdict)
{
    const double bar = (lane_width - 6) / 2;
    const std::uint64_t counts[] = {verdict != nullptr ? verdict->count_1 : 0,
                                    verdict != nullptr ? verdict->count_0 : 0};
    const char* const kinds[] = {"read-as-1", "read-as-0"};
    std::string svg;
    for (int i = 0; i < 2; ++i) {
        if (counts[i] == 0) continue;
        const double h = std::max(1.5, plot.height * static_cast<double>(counts[i]) / plot.axis.top);
        const double bx = x + 3 + i * bar;
        svg += bar_svg(kinds[i], lane_class(verdict), bx, plot.top + plot.height - h, bar, h);
        // A lane's two counts stand 10 px apart, one font height and more.
        const double lx = bx + bar / 2 + 3 + (i == 0 ? -1 : 1);
        const double ly = plot.top + plot.height - h - 3;
        svg += "<text class=\"bar-value\" x=\"" + svg_number(lx) + "\" y=\"" + svg_number(ly) + "\" transform=\"rotate(-90 " +
               svg_number(lx) + " " + svg_number(ly) + ")\">" + count_text(counts[i]) + "</text>";
    }
    return svg;
}

}  // namespace

const char* lane_class(const BitVerdict* bit)
{
    if (bit == nullptr || (!bit->read_as_1 && !bit->read_as_0)) return "clean";
    if (!bit->stuck) return "unstable";
    return bit->read_as_1 ? "stuck-1" : "stuck-0";
}

const char* lane_letter(const BitVerdict* bit)
{
    const std::string lane = lane_class(bit);
    if (lane == "stuck-1") return "S1";
    if (lane == "stuck-0") return "S0";
    if (lane == "unstable") return "U";
    return "";
}

std::string data_line_chart(const std::vector<BitVerdict>& bits)
{
    std::uint64_t largest = 0;
    for (const BitVerdict& bit : bits)
        largest = std::max({largest, bit.count_1, bit.count_0});
    const double lane_width = 22.0;
    const Plot plot{64.0, 48.0, 32 * lane_width, 120.0, zero_based_axis(static_cast<double>(largest))};
    const double width = plot.left + plot.width + 8;
    const double bottom = plot.top + plot.height;
    std::string svg = "<svg class=\"data-lines\" role=\"img\" viewBox=\"0 0 " + svg_number(width) + " 228\" width=\"" +
                      svg_number(width) + "\" height=\"228\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<title>Wrong reads per data line</title>";
    svg += value_ticks(plot, "");
    svg += "<text class=\"axis-title\" x=\"12\" y=\"" + svg_number(plot.top + plot.height / 2) + "\" transform=\"rotate(-90 12 " +
           svg_number(plot.top + plot.height / 2) + ")\">wrong reads</text>";
    for (int bit = 0; bit < 32; ++bit) {
        const BitVerdict* verdict = find_bit(bits, bit);
        const double x = plot.left + bit * lane_width;
        svg += "<g class=\"lane " + std::string(lane_class(verdict)) + "\" data-bit=\"" + std::to_string(bit) +
               "\" data-read-as-1=\"" + count_text(verdict != nullptr ? verdict->count_1 : 0) + "\" data-read-as-0=\"" +
               count_text(verdict != nullptr ? verdict->count_0 : 0) + "\">";
        if (bit % 2 == 1)
            svg += "<rect class=\"lane-band\" x=\"" + svg_number(x) + "\" y=\"" + svg_number(plot.top) + "\" width=\"" +
                   svg_number(lane_width) + "\" height=\"" + svg_number(plot.height) + "\"/>";
        svg += lane_bars(plot, x, lane_width, verdict);
        svg += "<text class=\"bit-label\" x=\"" + svg_number(x + lane_width / 2) + "\" y=\"" + svg_number(bottom + 14) + "\">" +
               std::to_string(bit) + "</text>";
        svg += "<text class=\"lane-letter\" x=\"" + svg_number(x + lane_width / 2) + "\" y=\"" + svg_number(bottom + 28) +
               "\">" + lane_letter(verdict) + "</text>";
        svg += "</g>";
    }
    svg += "<line class=\"axis\" x1=\"" + svg_number(plot.left) + "\" y1=\"" + svg_number(bottom) + "\" x2=\"" +
           svg_number(plot.left + plot.width) + "\" y2=\"" + svg_number(bottom) + "\"/>";
    svg += "<text class=\"axis-label\" x=\"" + svg_number(plot.left) + "\" y=\"" + svg_number(bottom + 46) +
           "\">data bit of the 32-bit word; in each lane the left bar counts reads as 1 where 0 was written, the "
           "right bar reads as 0 where 1 was written</text>";
    svg += "</svg>";
    return svg;
}

namespace {

// Five steps of the largest count; 0 for an empty cell.
int shade_step(std::uint64_t count, std::uint64_t largest)
{
    if (count == 0 || largest == 0) return 0;
    return static_cast<int>(std::min<std::uint64_t>(5, (count * 5 + largest - 1) / largest));
}

const char* const shade_fills[] = {"#eef1f4", "#fcd5d0", "#f29a8f", "#e0574a", "#b3261e", "#5f0f0a"};

std::string error_map_legend(std::uint64_t largest, double left, double y)
{
    std::string svg = "<g class=\"legend\"><text class=\"axis-label start\" x=\"" + svg_number(left) + "\" y=\"" +
                      svg_number(y + 9) + "\">wrong words per cell:</text>";
    double x = left + 120;
    for (int step = 0; step <= 5; ++step) {
        std::string range = "none";
        if (step > 0) {
            const std::uint64_t low = step == 1 ? 1 : largest * (step - 1) / 5 + 1;
            const std::uint64_t high = largest * step / 5;
            if (high < low) continue;
            range = low == high ? count_text(low) : count_text(low) + "\u2013" + count_text(high);
        }
        svg += "<rect x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\" width=\"12\" height=\"10\" fill=\"" +
               shade_fills[step] + "\" stroke=\"#8a94a6\" stroke-width=\"0.5\"/>";
        svg += "<text class=\"axis-label start\" x=\"" + svg_number(x + 15) + "\" y=\"" + svg_number(y + 9) + "\">" +
               escape_html(range) + "</text>";
        x += 24 + 6.0 * static_cast<double>(range.size());
    }
    return svg + "</g>";
}

}  // namespace

std::string error_map_strip(const ErrorMap& map, std::uint64_t buffer_bytes)
{
    const std::uint64_t total = mapped_errors(map);
    std::uint64_t largest = 0;
    for (std::uint64_t count : map)
        largest = std::max(largest, count);

    const double cell_width = 11.0;
    const double left = 10.0;
    const double width = left * 2 + cell_width * error_map_cells + 40;
    std::string svg = "<svg class=\"error-map\" role=\"img\" viewBox=\"0 0 " + svg_number(width) + " 92\" width=\"" +
                      svg_number(width) + "\" height=\"92\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<title>Wrong words in each 1/64 of the test buffer</title>";
    for (std::size_t cell = 0; cell < error_map_cells; ++cell) {
        const std::uint64_t count = map[cell];
        const std::uint64_t from = buffer_bytes / error_map_cells * cell;
        svg += "<rect class=\"cell" + std::string(count == 0 ? "" : " hit") + "\" data-cell=\"" +
               std::to_string(cell) + "\" data-count=\"" + count_text(count) + "\" x=\"" +
               svg_number(left + cell * cell_width) + "\" y=\"4\" width=\"" + svg_number(cell_width - 1) +
               "\" height=\"30\" fill=\"" + shade_fills[shade_step(count, largest)] + "\"><title>" +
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
        svg += "<line class=\"tick\" x1=\"" + svg_number(x) + "\" y1=\"34\" x2=\"" + svg_number(x) + "\" y2=\"40\"/>";
        svg += "<text class=\"axis-label" + std::string(quarter == 0 ? " start" : quarter == 4 ? " end" : "") +
               "\" x=\"" + svg_number(x) + "\" y=\"52\">" + escape_html(format_bytes(offset)) + "</text>";
    }
    svg += "<text class=\"axis-label start\" x=\"" + svg_number(left) + "\" y=\"66\">offset within the test buffer</text>";
    svg += error_map_legend(largest, left, 76);
    svg += "</svg>";
    return svg;
}
