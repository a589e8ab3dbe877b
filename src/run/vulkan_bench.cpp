// The cards only Vulkan reaches, joined into the bench: what step 1 adds
// to CUDA's list and how the bench measures and names them.
#include "run/vulkan_bench.h"

#include "console/format.h"
#include "gpu/system/sysfs_telemetry.h"
#include "gpu/vulkan/vulkan_pairing.h"
#include "platform/system_family.h"
#include "run/bench.h"

VulkanBench& process_vulkan_bench()
{
    static VulkanBench* bench = nullptr;
    if (bench == nullptr) {
        bench = new VulkanBench;
        const VulkanInstanceOptions options = VulkanInstanceOptions::from_environment();
        bench->validation_asked = options.validation;
        bench->ready = bench->loader.load(bench->error) && bench->instance.create(options, bench->error);
    }
    if (bench->ready && !list_vulkan_devices(bench->instance, bench->devices, bench->error)) bench->devices.clear();
    return *bench;
}

namespace {

// Whether step 1 lists the device as a card of its own.
bool listed(const VulkanDeviceInfo& device, const GpuReach& reach, const std::vector<CudaDevice>& cuda)
{
    if (!device.usable || (device.software && !reach.allow_software)) return false;
    return reach.api == ApiChoice::Vulkan || matching_cuda_device(device, cuda) < 0;
}

}  // namespace

int Bench::add_vulkan_cards()
{
    vulkan = &process_vulkan_bench();
    const std::vector<CudaDevice> cuda(devices);
    // Software devices last: the hardware keeps its indexes with or
    // without --allow-software.
    int added = 0;
    for (const bool software : {false, true}) {
        for (std::size_t i = 0; i < vulkan->devices.size(); ++i) {
            const VulkanDeviceInfo& device = vulkan->devices[i];
            if (device.software != software || !listed(device, reach, cuda)) continue;
            devices.push_back(card_record_of(device));
            routes.push_back(CardRoute{GpuApi::Vulkan, static_cast<int>(i)});
            ++added;
        }
    }
    return added;
}

GpuApi Bench::api_of(int index) const
{
    const std::size_t i = static_cast<std::size_t>(index);
    return i < routes.size() ? routes[i].api : GpuApi::Cuda;
}

const VulkanDeviceInfo* Bench::vulkan_device(int index) const
{
    const std::size_t i = static_cast<std::size_t>(index);
    if (vulkan == nullptr || i >= routes.size() || routes[i].vulkan < 0) return nullptr;
    return &vulkan->devices[static_cast<std::size_t>(routes[i].vulkan)];
}

bool Bench::is_software(int index) const
{
    const VulkanDeviceInfo* device = vulkan_device(index);
    return device != nullptr && device->software;
}

std::string Bench::listed_name(int index) const
{
    const std::string& name = devices[static_cast<std::size_t>(index)].name;
    if (api_of(index) != GpuApi::Vulkan) return name;
    return name + (is_software(index) ? "  [Vulkan, software]" : "  [Vulkan]");
}

bool Bench::uses_system_telemetry(int index) const
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    if (demo) return false;
    return (api_of(index) == GpuApi::Vulkan && device.uuid.empty()) || !nvml.loaded();
}

bool Bench::read_system_telemetry(int index, TelemetrySnapshot& snapshot, SystemTelemetryNote& note) const
{
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    snapshot = TelemetrySnapshot{};
    note = SystemTelemetryNote{};
    if (platform::on_windows()) {
        note.source = "Windows' adapter performance data";
        if (!device.has_luid) {
            note.reason = "the card has no adapter LUID";
            return false;
        }
        return wddm.read_snapshot(device.luid, snapshot, note.missing, note.reason);
    }
    note.source = "the kernel's files";
    if (api_of(index) != GpuApi::Vulkan || !device.uuid.empty()) {
        note.reason = "NVML does not know this card";
        return false;
    }
    SysfsReading reading;
    const bool read = read_sysfs_telemetry(adapter_source.sysfs_root, device.pci_bus_id, snapshot, reading);
    note.missing = reading.missing;
    if (!read) note.reason = "the kernel's files for this card give none";
    return read;
}

bool Bench::driver_loaded() const
{
    if (reach.api == ApiChoice::Vulkan) return vulkan != nullptr && vulkan->ready;
    return cuda.loaded();
}

int Bench::hardware_count() const
{
    int count = 0;
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) count += is_software(i) ? 0 : 1;
    return count;
}

bool Bench::measure_vulkan_card(int index, std::uint64_t& free_vram, std::uint64_t& total_vram,
                                std::string& error) const
{
    const VulkanDeviceInfo* device = vulkan_device(index);
    if (device == nullptr || !vulkan->ready) {
        error = "the Vulkan device is gone";
        return false;
    }
    total_vram = device->heap_bytes;
    free_vram = device->heap_bytes;
    std::uint64_t budget = 0;
    std::uint64_t usage = 0;
    if (query_heap_budget(vulkan->instance, *device, budget, usage)) free_vram = budget > usage ? budget - usage : 0;
    if (device->software && free_vram > software_device_cap) free_vram = software_device_cap;
    return true;
}
