// Pieces the page's SVG charts share: coordinates as text and a plot area
// with its zero-based value axis.
#pragma once

#include <string>

#include "report/chart_axis.h"

// A coordinate with one decimal.
std::string svg_number(double value);

struct Plot {
    double left, top, width, height;
    ValueAxis axis;
    double y_of(double value) const { return top + height - height * value / axis.top; }
};

// Labelled ticks from zero up the plot's left side, with faint grid lines;
// `unit` follows each label ("250 W").
std::string value_ticks(const Plot& plot, const std::string& unit);
