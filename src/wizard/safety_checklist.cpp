#include "wizard/safety_checklist.h"

#include "console/console.h"
#include "gpu/cuda/cuda_driver.h"

bool confirm_bench_safety(const CudaDevice& device)
{
    print_blank_line();
    print_heading("[6/7] Bench safety checklist");
    print_blank_line();
    print_line("  Before the test starts, please confirm:");
    // The text names the card under test, which is why a confirmation cannot be carried over to
    // another one.
    print_line("    * the monitor is connected to the iGPU or another GPU, not to " + device.name);
    print_line("    * all auxiliary PCIe power connectors are fully seated");
    print_line("    * the card's fans can spin freely and airflow is not obstructed");
    print_line("    * you accept that a faulty card may reset the GPU or blank the screen");
    print_blank_line();
    // Only a typed yes confirms; Enter and ended input decline.
    return ask_yes_no("  I have read the checklist and want to continue", false, true);
}
