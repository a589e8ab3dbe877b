#include "run/run_time_note.h"

#include "console/format.h"

double seconds_left(double run_seconds, double soak_seconds, double done_share)
{
    if (soak_seconds > 0) return soak_seconds > run_seconds ? soak_seconds - run_seconds : 0.0;
    if (!(done_share > 0.0)) return -1.0;
    return done_share >= 1.0 ? 0.0 : run_seconds / done_share - run_seconds;
}

std::string run_time_note(double run_seconds, double left_seconds, bool estimated)
{
    const std::string ran = "run " + format_duration(run_seconds);
    if (left_seconds < 0) return ran;
    return ran + ", " + (estimated ? "about " : "") + format_duration(left_seconds) + " left";
}
