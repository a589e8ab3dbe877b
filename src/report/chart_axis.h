// Value axes of the page's charts: every chart starts at zero, so that a
// fall from 350 W to 320 W looks like the small fall it is, and its ticks
// are round numbers a reader can label.
#pragma once

#include <string>
#include <vector>

struct ValueAxis {
    double top = 1.0;   // the axis's largest value, a whole number of steps
    double step = 1.0;  // 1, 2 or 5 times a power of ten
};

// The smallest round axis from 0 that holds `largest` in at most
// `most_steps` steps.
ValueAxis zero_based_axis(double largest, int most_steps = 4);

// 0, step, 2 step, ... top.
std::vector<double> axis_ticks(const ValueAxis& axis);

// "0", "250", "2.5": a tick's value as short as it reads right.
std::string tick_text(double value);
