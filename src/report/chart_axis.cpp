#include "report/chart_axis.h"

#include <cmath>

#include "console/format.h"

ValueAxis zero_based_axis(double largest, int most_steps)
{
    if (!(largest > 0.0)) return ValueAxis{1.0, 1.0};
    const double rough = largest / most_steps;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        const double step = factor * power;
        if (step >= rough) {
            const double steps = std::ceil(largest / step - 1e-9);
            return ValueAxis{steps * step, step};
        }
    }
    return ValueAxis{10.0 * power * most_steps, 10.0 * power};
}

std::vector<double> axis_ticks(const ValueAxis& axis)
{
    std::vector<double> ticks;
    const int steps = static_cast<int>(std::lround(axis.top / axis.step));
    for (int i = 0; i <= steps; ++i)
        ticks.push_back(axis.step * i);
    return ticks;
}

std::string tick_text(double value)
{
    if (std::fabs(value - std::round(value)) < 1e-9) return format_text("%.0f", value);
    return format_text("%.1f", value);
}
