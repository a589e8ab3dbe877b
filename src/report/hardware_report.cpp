#include "report/hardware_report.h"

#include "console/console.h"

void print_hardware_findings(const SweepResult& result, OutputSink& out)
{
    for (const HardwareFault& fault : result.hardware_faults)
        out.field("Hardware fault", describe_hardware_fault(fault), Red);
    for (const std::string& warning : result.warnings)
        out.line("  Warning: " + warning, Yellow);
}

void print_hardware_next_steps(OutputSink& out)
{
    static const char* const steps[] = {
        "    1. Re-run from a cold card to see whether the fault repeats or is thermal.",
        "    2. Look at the card's retired pages and remapped rows after a driver reload or reset.",
        "    3. A card that stopped responding: reseat it, check auxiliary power and the PCIe slot.",
    };
    out.line("  Suggested next steps", Yellow);
    for (const char* line : steps)
        out.line(line, DarkYellow);
}
