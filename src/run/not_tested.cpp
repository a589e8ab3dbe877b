#include "run/not_tested.h"

#include "console/outside_text.h"

const char* not_tested_word(NotTested reason)
{
    switch (reason) {
    case NotTested::BadArguments:
        return "bad_arguments";
    case NotTested::NoDriver:
        return "no_driver";
    case NotTested::NoGpu:
        return "no_gpu";
    case NotTested::GpuNotFound:
        return "gpu_not_found";
    case NotTested::DisplayRefused:
        return "display_refused";
    case NotTested::TooLittleVram:
        return "too_little_vram";
    case NotTested::AllocationRefused:
        break;
    }
    return "allocation_refused";
}

std::string not_tested_result_line(NotTested reason, const std::string& bus_id, const std::string& profile)
{
    return std::string(result_line_mark) + "NOT_TESTED|reason=" + not_tested_word(reason) + "|device=" + bus_id +
           "|profile=" + profile + "|bytes=0|errors=0|seconds=0.00";
}

std::string stopped_message(NotTested reason)
{
    switch (reason) {
    case NotTested::TooLittleVram:
        return "  Too little free VRAM - nothing was tested.";
    case NotTested::AllocationRefused:
        return "  The driver refused the allocation - nothing was tested.";
    default:
        break;
    }
    return "  The GPU could not be opened - nothing was tested.";
}
