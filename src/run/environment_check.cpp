// Step 1, which --run takes too: what the bench offers before anything is
// selected.
#include <string>

#include "console/console.h"
#include "platform/dynamic_library.h"
#include "platform/system_family.h"
#include "gpu/pci_address.h"
#include "gpu/vulkan/vulkan_pairing.h"
#include "run/bench.h"
#include "run/vulkan_bench.h"
#include "run/vulkan_reach.h"

namespace {

bool has_nvidia_adapter(const std::vector<DisplayAdapter>& adapters)
{
    for (const DisplayAdapter& adapter : adapters) {
        if (!adapter.is_software && adapter.vendor_id == nvidia_vendor_id) return true;
    }
    return false;
}

void print_demo_fields()
{
    print_field("NVIDIA CUDA driver", "simulated (demo mode)", DarkYellow);
    print_field("Display driver", "simulated (demo mode)", DarkYellow);
    print_field("GPU telemetry (NVML)", "simulated (demo mode)", DarkYellow);
    print_blank_line();
    print_line("  Demo mode: two simulated GPUs are presented so the workflow can be reviewed.", DarkYellow);
    print_blank_line();
}

void print_no_driver_advice(bool adapters_listed, const std::vector<DisplayAdapter>& adapters)
{
    if (adapters_listed && !has_nvidia_adapter(adapters)) {
        print_line("  None of the display adapters above is an NVIDIA card, so there is nothing to test.", Yellow);
        print_line(std::string("  ") + product_name + " only tests NVIDIA GPUs, which need the NVIDIA display driver.",
                   DarkYellow);
        return;
    }
    // Without an adapter list an NVIDIA card cannot be ruled out.
    print_line("  The diagnostic needs a working NVIDIA driver that has initialized at least one GPU.", Yellow);
    const char* const checks[] = {
        "  Things worth checking:",
        "    * is the card listed by 'nvidia-smi -L'?",
        platform::on_windows() ? "    * does Device Manager show an error (Code 43) for the card?"
                               : "    * does the kernel log (sudo dmesg) show NVRM errors for the card?",
        "    * did the card pass PCIe link training at boot? a card that never initializes",
        "      cannot be tested from user space - that needs factory tools such as MODS/MATS",
        "    * are the auxiliary PCIe power cables connected and the card fully seated?",
    };
    for (const char* line : checks) print_line(line, DarkYellow);
}

}  // namespace

void Bench::print_adapter_table() const
{
    if (adapters.empty()) {
        print_line("  Display adapters ........ none reported", DarkYellow);
        return;
    }
    print_line("  Display adapters on this system:", White);
    print_line(format_text("   %-4s %-10s %-14s %-9s %s", "#", "Vendor", "Dedicated VRAM", "Monitors", "Name"), DarkGrey);
    print_line("   ---- ---------- -------------- --------- -------------------------------", DarkGrey);
    const DisplayAdapter* desktop = nullptr;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const DisplayAdapter& adapter = adapters[i];
        print_line(format_text("   %-4d %-10s %-14s %-9d %s%s", static_cast<int>(i), adapter.vendor_name().c_str(),
                               format_bytes(adapter.dedicated_video_memory).c_str(),
                               static_cast<int>(adapter.output_count), adapter.name.c_str(),
                               adapter.is_software ? "  (software renderer)" : ""));
        if (desktop == nullptr && !adapter.is_software && adapter.output_count > 0) desktop = &adapter;
    }
    print_blank_line();
    if (desktop != nullptr) {
        print_line("  Desktop output is on: " + desktop->name, DarkGrey);
    } else {
        print_line("  No monitor is reported on any local adapter.", DarkGrey);
    }
    print_line("  For a bench test the card under test is normally the one showing 0 monitors.", DarkGrey);
}

namespace {

void print_nvml_fields(const NvmlTelemetry& nvml, bool nvml_loaded)
{
    if (nvml_loaded) {
        const std::string& version = nvml.display_driver_version();
        print_field("Display driver", version.empty() ? "detected" : version);
        print_field("GPU telemetry (NVML)", "available");
    } else {
        print_field("GPU telemetry (NVML)", "not available (temperature/fan data will be missing)");
    }
}

void print_driver_fields(const CudaDriver& cuda, bool cuda_loaded, const NvmlTelemetry& nvml, bool nvml_loaded)
{
    if (cuda_loaded) {
        // Names the library that was loaded: nvcuda.dll, or libcuda.so.1 on Linux.
        print_field("NVIDIA CUDA driver",
                    "CUDA " + cuda.driver_version_text() + " (" + platform::cuda_library_file_name() + ")");
    } else {
        print_field("NVIDIA CUDA driver", "NOT AVAILABLE", Red);
    }
    print_nvml_fields(nvml, nvml_loaded);
}

void print_no_usable_gpu(const std::string& error)
{
    print_blank_line();
    print_line("  No NVIDIA GPU is usable by CUDA.", Red);
    print_line("  " + error, DarkRed);
    print_blank_line();
    if (platform::on_windows()) {
        print_line("  A card that shows up in Device Manager but not here usually failed driver", DarkYellow);
        print_line("  initialisation (Windows error Code 43 / 'RmInitAdapter failed').", DarkYellow);
    } else {
        print_line("  A card that 'lspci' lists but CUDA cannot use usually failed driver", DarkYellow);
        print_line("  initialisation (kernel log, sudo dmesg: 'RmInitAdapter failed').", DarkYellow);
    }
    print_blank_line();
}

// The cards NVML knows that CUDA cannot use, by name (or bus); empty when none.
std::string cards_cuda_cannot_use(const NvmlTelemetry& nvml, const std::vector<CudaDevice>& devices)
{
    std::string labels;
    for (const NvmlDevice& nvml_device : nvml.nvml_devices()) {
        bool usable = false;
        for (const CudaDevice& device : devices) usable = usable || same_bus_id(device.pci_bus_id, nvml_device.pci_bus_id);
        if (usable) continue;
        if (!labels.empty()) labels += ", ";
        labels += nvml_device.name.empty() ? "bus " + nvml_device.pci_bus_id : nvml_device.name;
    }
    return labels;
}

void print_cards_cuda_cannot_use(const NvmlTelemetry& nvml, const std::vector<CudaDevice>& devices)
{
    if (nvml.nvml_devices().size() <= devices.size()) return;
    const std::string labels = cards_cuda_cannot_use(nvml, devices);
    if (labels.empty()) return;
    print_blank_line();
    print_line(format_text("  Note: the driver knows about %d GPU(s) but CUDA can only use %d.",
                           static_cast<int>(nvml.nvml_devices().size()), static_cast<int>(devices.size())),
               Yellow);
    print_line("  Not usable: " + labels, DarkYellow);
    print_line(platform::on_windows()
                   ? "  Those cards most likely failed initialisation (Device Manager: Code 43)."
                   : "  Those cards most likely failed initialisation (see 'nvidia-smi -q' and sudo dmesg).",
               DarkYellow);
}

void print_vulkan_fields(const VulkanBench& vulkan)
{
    if (!vulkan.ready) {
        print_field("Vulkan loader", "NOT AVAILABLE (" + vulkan.error + ")", DarkYellow);
        return;
    }
    print_field("Vulkan loader", "Vulkan " + format_vulkan_version(vulkan.loader.instance_version()) + " (" +
                                     platform::vulkan_library_file_name() + ")");
    if (!vulkan.validation_asked) return;
    print_field("Vulkan validation", vulkan.instance.validating() ? "on (VK_LAYER_KHRONOS_validation)"
                                                                  : "NOT AVAILABLE (the layer is not installed)",
                vulkan.instance.validating() ? Default : Yellow);
}

void print_no_vulkan_gpu(bool allow_software)
{
    print_blank_line();
    print_line("  No GPU is usable through Vulkan.", Red);
    if (!allow_software)
        print_line("  A software device (lavapipe, SwiftShader) is listed only with --allow-software.", DarkYellow);
    print_blank_line();
}

// CUDA found nothing, Vulkan did: the reason stays on record.
void print_cuda_left_out(const std::string& error)
{
    print_blank_line();
    if (!error.empty()) print_line("  " + error, DarkGrey);
    print_line("  The GPUs below are tested through Vulkan.", DarkGrey);
}

// Without a card: what neither API found, in the words of the API asked.
// True when there is a card after all.
bool say_why_no_gpu(const Bench& bench, bool cuda_loaded, const std::string& error, bool adapters_listed)
{
    if (!bench.devices.empty()) return true;
    if (bench.reach.api == ApiChoice::Vulkan) {
        print_no_vulkan_gpu(bench.reach.allow_software);
        return false;
    }
    if (!cuda_loaded) {
        print_blank_line();
        print_line("  " + error, DarkRed);
        print_blank_line();
        print_no_driver_advice(adapters_listed, bench.adapters);
        print_blank_line();
        return false;
    }
    print_no_usable_gpu(error);
    return false;
}

}  // namespace

bool Bench::check_environment()
{
    print_heading("[1/7] Checking the environment");
    print_blank_line();

    adapters.clear();
    bool adapters_listed = true;
    if (demo) {
        load_demo_inventory();
    } else {
        std::string adapter_error;
        if (!enumerate_adapters(adapter_source, adapters, adapter_error)) {
            adapters_listed = false;
            print_line("  Display adapters ........ could not be enumerated (" + adapter_error + ")", DarkYellow);
        }
    }
    if (adapters_listed) {
        print_adapter_table();
        print_blank_line();
    }
    if (demo) {
        print_demo_fields();
        return true;
    }

    // Both APIs are asked before anything is printed: whether Vulkan is
    // worth its lines depends on what CUDA found.
    const bool use_cuda = reach.api != ApiChoice::Vulkan;
    std::string error;
    const bool cuda_loaded = use_cuda && cuda.load(error);
    const bool nvml_loaded = nvml.load();
    // Windows' own figures: the status review says why when there are none.
    std::string wddm_error;
    if (platform::on_windows()) wddm.load(wddm_error);
    const bool cuda_listed = cuda_loaded && cuda.enumerate_devices(devices, error) && !devices.empty();
    if (!cuda_listed) devices.clear();
    routes.assign(devices.size(), CardRoute{});
    const std::vector<CudaDevice> cuda_devices = devices;
    const int vulkan_cards =
        vulkan_worth_asking(reach, adapters_listed, adapters, cuda_devices.size()) ? add_vulkan_cards() : 0;

    if (use_cuda) {
        print_driver_fields(cuda, cuda_loaded, nvml, nvml_loaded);
    } else {
        print_field("NVIDIA CUDA driver", "not used (--api vulkan)", DarkGrey);
        print_nvml_fields(nvml, nvml_loaded);
    }
    if (vulkan != nullptr && (reach.api == ApiChoice::Vulkan || reach.allow_software || vulkan_cards > 0))
        print_vulkan_fields(*vulkan);
    if (!say_why_no_gpu(*this, cuda_loaded, error, adapters_listed)) return false;
    if (use_cuda && !cuda_listed) print_cuda_left_out(error);

    telemetry.clear();
    for (const CudaDevice& device : devices) {
        TelemetrySnapshot snapshot;
        if (nvml_loaded) nvml.read_snapshot(device.uuid, device.pci_bus_id, snapshot);
        SystemTelemetryNote note;
        if (!snapshot.found) read_system_telemetry(static_cast<int>(telemetry.size()), snapshot, note);
        telemetry.push_back(snapshot);
    }
    if (nvml_loaded) print_cards_cuda_cannot_use(nvml, cuda_devices);
    print_blank_line();
    return true;
}
