#include "run/unattended_run.h"

#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "gpu/pci_address.h"
#include "platform/paths.h"
#include "console/banner.h"
#include "run/card_choice.h"
#include "run/multi_card_run.h"
#include "run/not_tested_record.h"
#include "run/single_card_run.h"

namespace {

// The caller's line on standard error, the advice in the report, then the
// RESULT line and the JSON report.
int refuse(NotTested reason, const std::string& message, const std::string& advice, const UnattendedOptions& options,
           const Bench& bench, int gpu)
{
    print_error_line(message);
    if (!advice.empty()) print_line(advice, DarkYellow);
    record_not_tested(reason, message, options, &bench, gpu);
    return status_nothing_tested;
}

}  // namespace

int run_unattended(const UnattendedOptions& options)
{
    Bench bench(options.demo);
    bench.reach = options.reach;
    print_banner(options.demo);
    if (!bench.check_environment()) {
        return refuse(bench.driver_loaded() ? NotTested::NoGpu : NotTested::NoDriver,
                      "  No usable GPU - nothing was tested.", std::string(), options, bench, -1);
    }

    if (names_several_cards(options.gpu)) return run_several_cards(bench, options);
    const int index = options.gpu.empty() ? bench.recommended() : find_gpu(bench.devices, options.gpu);
    if (index < 0 && options.gpu.empty()) {
        return refuse(NotTested::GpuNotFound, "  Only a software device was found - nothing was tested.",
                      "  Name it with --gpu to test it anyway.", options, bench, -1);
    }
    if (index < 0) {
        return refuse(NotTested::GpuNotFound, "  No GPU matches --gpu " + options.gpu + " - nothing was tested.",
                      std::string("  '") + platform::program_file_name() + " --list' shows the GPUs with their bus ids.",
                      options, bench, -1);
    }
    std::string refused;
    if (!display_allows_test(bench, index, options.allow_display, refused)) {
        print_blank_line();
        return refuse(NotTested::DisplayRefused, refused, "  Add --allow-display to test it anyway.", options, bench,
                      index);
    }

    std::uint64_t free_vram = 0;
    NotTested refused_why = NotTested::NoGpu;
    if (!bench.show_gpu_status(index, free_vram, refused_why, console_sink()))
        return refuse(refused_why, stopped_message(refused_why), std::string(), options, bench, index);
    bench.print_ready_summary(index, options.settings, free_vram, console_sink());
    RunContext page;
    page.page_path = options.html_path;
    page.write_page = options.write_page;
    const CardOutcome outcome = run_single_card(bench, index, options.settings, options.json_path, page);
    if (!outcome.tested)
        return refuse(outcome.not_tested, stopped_message(outcome.not_tested), std::string(), options, bench, index);
    // SIGTERM, SIGHUP or the console closing stopped the sweep: the report
    // is written, and the exit status tells the signal as the wizard's does.
    if (const int status = session_end_exit_status()) return status;
    return verdict_status(outcome.verdict);
}
