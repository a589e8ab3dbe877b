// What a test run is made of besides its sweep: the allocation step-down,
// the RESULT line and the facts the JSON report tells.
#include "run/run_steps.h"

#include <algorithm>
#include <string>

#include "console/format.h"
#include "console/outside_text.h"
#include "console/stop_watchdog.h"
#include "engine/test_patterns.h"
#include "console/stop_request.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/sweep_engine.h"
#include "gpu/vulkan/vulkan_devices.h"
#include "run/bench.h"
#include "platform/interrupt.h"
#include "run/tested_size.h"

namespace {

std::uint64_t round_to_page(std::uint64_t bytes)
{
    return bytes - bytes % 4096;
}

}  // namespace

RunFacts describe_run(const Bench& bench, int index, const TestSettings& settings, const std::string& started,
                      const std::string& log_path)
{
    const TestProfile& profile = profile_row(settings.profile);
    RunFacts facts;
    facts.started = started;
    facts.demo = bench.demo;
    facts.log_path = log_path;
    facts.device_index = index;
    facts.drives_display = bench.display_state_text(index);
    if (bench.nvml.loaded()) facts.display_driver = bench.nvml.display_driver_version();
    if (bench.api_of(index) == GpuApi::Vulkan) {
        facts.api = "vulkan";
        facts.vulkan_driver = vulkan_driver_text(*bench.vulkan_device(index));
    } else if (bench.cuda.loaded()) {
        facts.cuda_version = bench.cuda.driver_version_text();
    }
    facts.profile_name = profile_word(profile.name);
    facts.percent = settings.percent;
    facts.minutes = profile.heat_soak ? settings.minutes : 0;
    facts.verify = verify_word(settings.verify_on);
    facts.keep_going = settings.keep_going;
    facts.job = settings.job;
    return facts;
}

std::string profile_word(const std::string& name)
{
    std::string word = name;
    for (char& c : word) {
        if (c == ' ') c = '_';
    }
    return word;
}

void print_close_other_applications(OutputSink& out)
{
    out.line("  Close other GPU applications (browsers, games, CUDA jobs) and try again.", DarkYellow);
}

std::uint64_t next_attempt_size(std::uint64_t refused_bytes, std::uint64_t largest_fit)
{
    if (largest_fit > 0 && largest_fit < refused_bytes) {
        const std::uint64_t fit = round_to_page(largest_fit);
        return fit >= minimum_test_bytes ? fit : 0;
    }
    const std::uint64_t next = round_to_page(refused_bytes * 85 / 100);
    if (next >= refused_bytes || refused_bytes <= minimum_test_bytes) return 0;
    // The floor itself is the last size asked for: it may fit where the
    // size before it did not.
    return std::max(next, minimum_test_bytes);
}

bool allocate_with_step_down(MemoryBackend& backend, std::uint64_t& bytes, OutputSink& out)
{
    for (;;) {
        std::string error;
        if (backend.allocate(bytes, error)) return true;
        out.line("  Allocation of " + format_bytes(bytes) + " failed: " + error, DarkYellow);
        const std::uint64_t next = next_attempt_size(bytes, backend.largest_fit());
        if (next == 0) return false;
        out.line("  Retrying with " + format_bytes(next) + " ...", DarkYellow);
        bytes = next;
    }
}

std::string result_line(const SweepResult& result, const std::string& pci_bus_id, const std::string& profile_name,
                        std::uint64_t locked_bytes)
{
    // Bytes the device served from system memory were not tested as VRAM.
    const std::uint64_t not_vram = std::min(not_vram_bytes(result), locked_bytes);
    std::string line = std::string(result_line_mark) + verdict_word(verdict(result)) + "|device=" + pci_bus_id +
                       "|profile=" + profile_word(profile_name) +
                       format_text("|bytes=%llu|errors=%llu|seconds=%.2f",
                                   static_cast<unsigned long long>(locked_bytes - not_vram),
                                   static_cast<unsigned long long>(total_mismatches(result)), result.elapsed_seconds);
    if (not_vram > 0)
        line += format_text("|not_vram=%llu", static_cast<unsigned long long>(not_vram));
    return line;
}

std::string stop_cause()
{
    const int status = session_end_exit_status();
    if (status == 0) return "Ctrl+C";
    const std::string event = platform::close_event_name();
    return "the session ended" + (event.empty() ? std::string() : " by " + event) + format_text(", exit status %d", status);
}
