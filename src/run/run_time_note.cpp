#include "run/run_time_note.h"

#include "console/format.h"

std::string run_time_note(double run_seconds, double soak_seconds, double done_share)
{
    const std::string ran = "run " + format_duration(run_seconds);
    if (soak_seconds > 0) {
        const double left = soak_seconds > run_seconds ? soak_seconds - run_seconds : 0.0;
        return ran + ", " + format_duration(left) + " left";
    }
    if (!(done_share > 0.0)) return ran;
    const double left = done_share >= 1.0 ? 0.0 : run_seconds / done_share - run_seconds;
    return ran + ", about " + format_duration(left) + " left";
}
