#include "report/svg_parts.h"

#include "console/format.h"
#include "report/html_template.h"

std::string svg_number(double value)
{
    return format_text("%.1f", value);
}

std::string value_ticks(const Plot& plot, const std::string& unit)
{
    std::string svg;
    for (double tick : axis_ticks(plot.axis)) {
        const double y = plot.y_of(tick);
        svg += "<line class=\"grid\" x1=\"" + svg_number(plot.left) + "\" y1=\"" + svg_number(y) + "\" x2=\"" +
               svg_number(plot.left + plot.width) + "\" y2=\"" + svg_number(y) + "\"/>";
        svg += "<text class=\"tick-label\" x=\"" + svg_number(plot.left - 4) + "\" y=\"" + svg_number(y + 3) + "\">" +
               escape_html(tick_text(tick) + (unit.empty() ? "" : " " + unit)) + "</text>";
    }
    return svg;
}
