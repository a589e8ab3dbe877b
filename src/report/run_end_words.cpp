#include "report/run_end_words.h"

std::string run_end_words(const SweepResult& result)
{
    if (verdict(result) != Verdict::Fail)
        return std::string();
    const std::string ended_by = run_ended_by(result);
    if (ended_by == "failing-sweep")
        return "with the sweep of the first failing pass (--keep-going runs the whole plan)";
    if (ended_by == "plan")
        return "after every planned sweep";
    return std::string();
}
