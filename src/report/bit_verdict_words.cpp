#include "report/bit_verdict_words.h"

#include "console/format.h"

std::string bit_verdict_words(const BitVerdict& bit)
{
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    if (!bit.stuck)
        return format_text("unstable: read as 1 %llu times, as 0 %llu times (failing cell / weak driver)", n(bit.count_1),
                           n(bit.count_0));
    if (bit.read_as_1) return format_text("stuck at 1  (%llu events)", n(bit.count_1));
    return format_text("stuck at 0  (%llu events)", n(bit.count_0));
}
