#include "run/gpu_list.h"

#include <cstdint>

#include "console/console.h"
#include "run/card_choice.h"
#include "run/run_options.h"
#include "run/bench.h"

namespace {

bool nvml_reports_no_display(const Bench& session, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= session.telemetry.size()) return false;
    const TelemetrySnapshot& snapshot = session.telemetry[static_cast<std::size_t>(index)];
    return snapshot.found && snapshot.has_display_active && !snapshot.display_active;
}

GpuList gather(const Bench& session, bool usable)
{
    GpuList list;
    list.demo = session.demo;
    if (!usable) {
        list.reason = session.driver_loaded() || session.demo ? "no_gpu" : "no_driver";
        return list;
    }
    const int count = static_cast<int>(session.devices.size());
    const int recommended = session.recommended();
    for (int i = 0; i < count; ++i) {
        const CudaDevice& device = session.devices[static_cast<std::size_t>(i)];
        ListedGpu gpu;
        gpu.index = i;
        gpu.bus_id = device.pci_bus_id;
        gpu.uuid = device.uuid;  // as CUDA tells it; empty (null in JSON) when it does not
        gpu.name = device.name;
        gpu.listed_name = session.listed_name(i);
        gpu.api = session.api_of(i) == GpuApi::Vulkan ? "vulkan" : "cuda";
        gpu.software = session.is_software(i);
        gpu.total_bytes = device.total_bytes;
        std::uint64_t total = 0;
        std::string error;
        gpu.free_known = session.measure_gpu(i, gpu.free_bytes, total, error);
        gpu.drives_display = session.display_state_text(i);
        gpu.recommended = i == recommended;
        list.gpus.push_back(gpu);
    }
    list.recommendation =
        recommended < 0 ? "none: a software device is tested only when --gpu names it"
                        : recommendation_text(nvml_reports_no_display(session, recommended), session.hardware_count(),
                                              session.display_state_text(recommended));
    return list;
}

void print_table(const GpuList& list)
{
    print_line(format_text("  %-4s %-16s %-11s %-11s %-8s %s", "#", "PCI address", "VRAM", "Free", "Display", "Name"),
               White);
    print_line("  ---- ---------------- ----------- ----------- -------- -------------------------------", DarkGrey);
    for (const ListedGpu& gpu : list.gpus) {
        print_line(format_text("%s %-4d %-16s %-11s %-11s %-8s %s", gpu.recommended ? "*" : " ", gpu.index,
                               gpu.bus_id.c_str(), format_bytes(gpu.total_bytes).c_str(),
                               gpu.free_known ? format_bytes(gpu.free_bytes).c_str() : "unknown",
                               gpu.drives_display.c_str(), gpu.listed_name.c_str()));
    }
    print_blank_line();
    print_line("  * = " + list.recommendation, DarkGrey);
}

bool write_data(const std::string& path, const std::string& text, const char* what)
{
    std::string error;
    if (write_report_data(path, text, error)) return true;
    print_error_line(std::string("  Could not write the ") + what + ": " + error);
    return false;
}

}  // namespace

std::string recommendation_text(bool nvml_free, int gpu_count, const std::string& display)
{
    std::string text;
    if (nvml_free) {
        text = "recommended: NVML reports no display on it, so the whole framebuffer is available";
    } else if (gpu_count == 1) {
        text = "the only GPU; NVML does not report it free of a display";
    } else {
        text = "the last GPU, suggested because NVML reports none of them free of a display";
    }
    if (display != "no") text += "; --run tests it only with --allow-display";
    return text;
}

int list_gpus(const ListOptions& options)
{
    Bench session(options.demo);
    session.reach = options.reach;
    const bool usable = session.check_environment();
    const GpuList list = gather(session, usable);
    if (usable) {
        print_table(list);
    } else {
        print_error_line("  No usable GPU - nothing to list.");
    }
    if (!options.json_path.empty()) write_data(options.json_path, render_gpu_list_json(list), "JSON list");
    if (options.csv) write_data("-", render_gpu_list_csv(list), "CSV list");
    return usable ? status_pass : status_nothing_tested;
}
