/*
 * Turns a hardware fault into its key for JSON and its line for the report, adding stage, pass and
 * offsets only where the fault carries them.
 */
#include "engine/hardware_fault.h"

#include "console/format.h"

const char* hardware_fault_key(HardwareFaultKind kind)
{
    switch (kind) {
    case HardwareFaultKind::EccUncorrectable:
        return "ecc_uncorrectable";
    case HardwareFaultKind::GpuLost:
        return "gpu_lost";
    case HardwareFaultKind::CardEcc:
        // Shares the return after the switch, so every path yields a string.
        break;
    }
    return "card_ecc";
}

std::string describe_hardware_fault(const HardwareFault& fault)
{
    // Returns early, since such a fault has no place in the sweep to name; below, only the two
    // driver-call kinds remain.
    if (fault.kind == HardwareFaultKind::CardEcc)
        return "the card's own ECC found errors: " + fault.text;
    std::string line = fault.kind == HardwareFaultKind::EccUncorrectable ? "uncorrectable ECC error"
                                                                           : "the GPU stopped responding";
    if (!fault.stage.empty())
        line += " while " + fault.stage;
    if (fault.pass > 0) {
        line += " in pass " + std::to_string(fault.pass);
        if (!fault.pattern.empty())
            line += " (" + fault.pattern + ")";
    }
    if (fault.has_offsets)
        line += ", offsets " + format_hex64(fault.first) + " to " + format_hex64(fault.end);
    return line + ": " + fault.text;
}
