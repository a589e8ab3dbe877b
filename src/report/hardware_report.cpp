#include "report/hardware_report.h"

#include "console/console.h"

void print_hardware_findings(const SweepResult& result, OutputSink& out)
{
    for (const HardwareFault& fault : result.hardware_faults)
        out.field("Hardware fault", describe_hardware_fault(fault), Red);
    for (const std::string& warning : result.warnings)
        out.line("  Warning: " + warning, Yellow);
}
