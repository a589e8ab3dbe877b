#include "gpu/nvml/nvml_telemetry.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "console/format.h"
#include "console/outside_text.h"
#include "gpu/device_uuid.h"
#include "gpu/nvml/nvml_identity.h"
#include "gpu/pci_address.h"

namespace {

template <typename Fn>
void store(Fn& slot, void* address)
{
    slot = reinterpret_cast<Fn>(address);
}

struct EntryPoint {
    const char* field;
    std::initializer_list<const char*> exports;  // newest first
    bool required;
    void (*bind)(NvmlApi& api, void* address);
};

#define ENTRY(field, required, ...) \
    { #field, {__VA_ARGS__}, required, [](NvmlApi& api, void* address) { store(api.field, address); } }

const EntryPoint entry_points[] = {
    ENTRY(nvmlInit, true, "nvmlInit_v2", "nvmlInit"),
    ENTRY(nvmlShutdown, true, "nvmlShutdown"),
    ENTRY(nvmlErrorString, true, "nvmlErrorString"),
    ENTRY(nvmlSystemGetDriverVersion, false, "nvmlSystemGetDriverVersion"),
    ENTRY(nvmlDeviceGetCount, true, "nvmlDeviceGetCount_v2", "nvmlDeviceGetCount"),
    ENTRY(nvmlDeviceGetHandleByIndex, true, "nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex"),
    ENTRY(nvmlDeviceGetHandleByPciBusId, false, "nvmlDeviceGetHandleByPciBusId_v2",
          "nvmlDeviceGetHandleByPciBusId"),
    ENTRY(nvmlDeviceGetName, true, "nvmlDeviceGetName"),
    ENTRY(nvmlDeviceGetPciInfo, false, "nvmlDeviceGetPciInfo_v3", "nvmlDeviceGetPciInfo_v2",
          "nvmlDeviceGetPciInfo"),
    ENTRY(nvmlDeviceGetTemperature, false, "nvmlDeviceGetTemperature"),
    ENTRY(nvmlDeviceGetFanSpeed, false, "nvmlDeviceGetFanSpeed"),
    ENTRY(nvmlDeviceGetClockInfo, false, "nvmlDeviceGetClockInfo"),
    ENTRY(nvmlDeviceGetPowerUsage, false, "nvmlDeviceGetPowerUsage"),
    ENTRY(nvmlDeviceGetEnforcedPowerLimit, false, "nvmlDeviceGetEnforcedPowerLimit"),
    ENTRY(nvmlDeviceGetCurrPcieLinkGeneration, false, "nvmlDeviceGetCurrPcieLinkGeneration"),
    ENTRY(nvmlDeviceGetCurrPcieLinkWidth, false, "nvmlDeviceGetCurrPcieLinkWidth"),
    ENTRY(nvmlDeviceGetDisplayActive, false, "nvmlDeviceGetDisplayActive"),
    ENTRY(nvmlDeviceGetMemoryErrorCounter, false, "nvmlDeviceGetMemoryErrorCounter"),
    ENTRY(nvmlDeviceGetUtilizationRates, false, "nvmlDeviceGetUtilizationRates"),
    // Memory health, kept by cards with ECC memory. The _v2 page list takes
    // a timestamp buffer as well; only the count is read, so the plain one
    // serves.
    ENTRY(nvmlDeviceGetRetiredPages, false, "nvmlDeviceGetRetiredPages"),
    ENTRY(nvmlDeviceGetRetiredPagesPendingStatus, false, "nvmlDeviceGetRetiredPagesPendingStatus"),
    ENTRY(nvmlDeviceGetRemappedRows, false, "nvmlDeviceGetRemappedRows"),
    ENTRY(nvmlDeviceGetUUID, false, "nvmlDeviceGetUUID"),
    ENTRY(nvmlDeviceGetSerial, false, "nvmlDeviceGetSerial"),
    ENTRY(nvmlDeviceGetVbiosVersion, false, "nvmlDeviceGetVbiosVersion"),
    ENTRY(nvmlDeviceGetBoardPartNumber, false, "nvmlDeviceGetBoardPartNumber"),
    ENTRY(nvmlDeviceGetMigMode, false, "nvmlDeviceGetMigMode"),
    ENTRY(nvmlDeviceIsMigDeviceHandle, false, "nvmlDeviceIsMigDeviceHandle"),
    ENTRY(nvmlDeviceGetVirtualizationMode, false, "nvmlDeviceGetVirtualizationMode"),
    // Renamed in newer drivers; the older name has the same bit mask.
    ENTRY(nvmlDeviceGetCurrentClocksEventReasons, false, "nvmlDeviceGetCurrentClocksEventReasons",
          "nvmlDeviceGetCurrentClocksThrottleReasons"),
};

#undef ENTRY

void take(HealthFigure& figure, std::uint64_t value)
{
    figure.read = true;
    figure.value = value;
}

// How many pages were retired for `cause`. Only the count is asked for: no
// room for addresses, so a card with retired pages answers "insufficient
// size" along with the count.
void read_retired_pages(const NvmlApi& api, nvmlDevice_t handle, int cause, HealthFigure& figure)
{
    unsigned int count = 0;
    unsigned long long no_room[1] = {0};
    const nvmlReturn_t result = api.nvmlDeviceGetRetiredPages(handle, cause, &count, no_room);
    if (result == NVML_SUCCESS || result == NVML_ERROR_INSUFFICIENT_SIZE) take(figure, count);
}

void read_memory_health(const NvmlApi& api, nvmlDevice_t handle, MemoryHealth& health)
{
    if (api.nvmlDeviceGetRetiredPages != nullptr) {
        read_retired_pages(api, handle, nvml_retired_multiple_single_bit, health.retired_single_bit);
        read_retired_pages(api, handle, nvml_retired_double_bit, health.retired_double_bit);
    }
    if (api.nvmlDeviceGetRetiredPagesPendingStatus != nullptr) {
        int pending = 0;
        if (api.nvmlDeviceGetRetiredPagesPendingStatus(handle, &pending) == NVML_SUCCESS)
            take(health.retirement_pending, pending != 0 ? 1 : 0);
    }
    if (api.nvmlDeviceGetRemappedRows != nullptr) {
        unsigned int corrected = 0;
        unsigned int uncorrected = 0;
        unsigned int pending = 0;
        unsigned int failed = 0;
        if (api.nvmlDeviceGetRemappedRows(handle, &corrected, &uncorrected, &pending, &failed) == NVML_SUCCESS) {
            take(health.remapped_corrected, corrected);
            take(health.remapped_uncorrected, uncorrected);
            take(health.remapping_pending, pending != 0 ? 1 : 0);
            take(health.remapping_failed, failed != 0 ? 1 : 0);
        }
    }
    if (api.nvmlDeviceGetMemoryErrorCounter != nullptr) {
        const struct {
            int error_type;
            HealthFigure& figure;
        } counters[] = {{nvml_error_corrected, health.ecc_lifetime_corrected},
                        {nvml_error_uncorrected, health.ecc_lifetime_uncorrected}};
        for (const auto& counter : counters) {
            unsigned long long count = 0;
            if (api.nvmlDeviceGetMemoryErrorCounter(handle, counter.error_type, nvml_counter_aggregate,
                                                    nvml_location_device_memory, &count) == NVML_SUCCESS)
                take(counter.figure, count);
        }
    }
}

// The temperature, the fan and the clocks.
void read_sensors(const NvmlApi& api, nvmlDevice_t handle, TelemetrySnapshot& snapshot)
{
    if (api.nvmlDeviceGetTemperature != nullptr) {
        unsigned int value = 0;
        if (api.nvmlDeviceGetTemperature(handle, nvml_temperature_gpu, &value) == NVML_SUCCESS) {
            snapshot.temperature_c = value;
            snapshot.has_temperature = true;
        }
    }
    if (api.nvmlDeviceGetFanSpeed != nullptr) {
        unsigned int value = 0;
        if (api.nvmlDeviceGetFanSpeed(handle, &value) == NVML_SUCCESS) {
            snapshot.fan_percent = value;
            snapshot.has_fan = true;
        }
    }
    if (api.nvmlDeviceGetClockInfo != nullptr) {
        unsigned int sm = 0;
        unsigned int memory = 0;
        if (api.nvmlDeviceGetClockInfo(handle, nvml_clock_sm, &sm) == NVML_SUCCESS) {
            snapshot.sm_clock_mhz = sm;
            snapshot.has_sm_clock = true;
        }
        if (api.nvmlDeviceGetClockInfo(handle, nvml_clock_memory, &memory) == NVML_SUCCESS) {
            snapshot.memory_clock_mhz = memory;
            snapshot.has_memory_clock = true;
        }
    }
}

// The power drawn and the limit the card enforces.
void read_power(const NvmlApi& api, nvmlDevice_t handle, TelemetrySnapshot& snapshot)
{
    if (api.nvmlDeviceGetPowerUsage != nullptr) {
        unsigned int value = 0;
        if (api.nvmlDeviceGetPowerUsage(handle, &value) == NVML_SUCCESS) {
            snapshot.power_mw = value;
            snapshot.has_power = true;
        }
    }
    if (api.nvmlDeviceGetEnforcedPowerLimit != nullptr) {
        unsigned int value = 0;
        if (api.nvmlDeviceGetEnforcedPowerLimit(handle, &value) == NVML_SUCCESS) {
            snapshot.power_limit_mw = value;
            snapshot.has_power_limit = true;
        }
    }
}

// The PCIe link and whether a display is driven.
void read_bus(const NvmlApi& api, nvmlDevice_t handle, TelemetrySnapshot& snapshot)
{
    if (api.nvmlDeviceGetCurrPcieLinkGeneration != nullptr && api.nvmlDeviceGetCurrPcieLinkWidth != nullptr) {
        unsigned int generation = 0;
        unsigned int width = 0;
        if (api.nvmlDeviceGetCurrPcieLinkGeneration(handle, &generation) == NVML_SUCCESS &&
            api.nvmlDeviceGetCurrPcieLinkWidth(handle, &width) == NVML_SUCCESS) {
            snapshot.pcie_generation = generation;
            snapshot.pcie_width = width;
            snapshot.has_pcie_link = true;
        }
    }
    if (api.nvmlDeviceGetDisplayActive != nullptr) {
        int active = 0;
        if (api.nvmlDeviceGetDisplayActive(handle, &active) == NVML_SUCCESS) {
            snapshot.display_active = active != 0;
            snapshot.has_display_active = true;
        }
    }
}

// The ECC errors since the driver loaded, and how busy the card is.
void read_load(const NvmlApi& api, nvmlDevice_t handle, TelemetrySnapshot& snapshot)
{
    if (api.nvmlDeviceGetMemoryErrorCounter != nullptr) {
        unsigned long long corrected = 0;
        unsigned long long uncorrected = 0;
        if (api.nvmlDeviceGetMemoryErrorCounter(handle, nvml_error_corrected, nvml_counter_volatile,
                                                 nvml_location_device_memory, &corrected) == NVML_SUCCESS) {
            snapshot.ecc_corrected = corrected;
            snapshot.has_ecc_corrected = true;
        }
        if (api.nvmlDeviceGetMemoryErrorCounter(handle, nvml_error_uncorrected, nvml_counter_volatile,
                                                 nvml_location_device_memory, &uncorrected) == NVML_SUCCESS) {
            snapshot.ecc_uncorrected = uncorrected;
            snapshot.has_ecc_uncorrected = true;
        }
    }
    if (api.nvmlDeviceGetUtilizationRates != nullptr) {
        NvmlUtilization rates = {0, 0};
        if (api.nvmlDeviceGetUtilizationRates(handle, &rates) == NVML_SUCCESS) {
            snapshot.gpu_utilization = rates.gpu;
            snapshot.memory_utilization = rates.memory;
            snapshot.has_gpu_utilization = true;
            snapshot.has_memory_utilization = true;
        }
    }
}

// Looks up every entry point under its newest export; false when one the
// program needs is missing.
bool bind_entry_points(platform::LibraryHandle module, NvmlApi& api)
{
    bool all_required = true;
    for (const EntryPoint& entry : entry_points) {
        void* address = nullptr;
        for (const char* name : entry.exports) {
            address = platform::find_symbol(module, name);
            if (address != nullptr) break;
        }
        entry.bind(api, address);
        if (address == nullptr && entry.required) all_required = false;
    }
    return all_required;
}

std::string driver_version(const NvmlApi& api)
{
    char version[nvml_driver_version_buffer] = {};
    if (api.nvmlSystemGetDriverVersion == nullptr ||
        api.nvmlSystemGetDriverVersion(version, sizeof version) != NVML_SUCCESS)
        return std::string();
    return driver_text(version, sizeof version);
}

// The bus id in the form its PCI record holds it: the newer field, or the
// legacy one when the driver fills only that.
std::string pci_bus_id_of(const NvmlApi& api, nvmlDevice_t handle)
{
    unsigned char info[nvml_pci_info_area] = {};
    if (api.nvmlDeviceGetPciInfo == nullptr || api.nvmlDeviceGetPciInfo(handle, info) != NVML_SUCCESS)
        return std::string();
    const char* text = reinterpret_cast<const char*>(info);
    return checked_bus_id(info[nvml_pci_bus_id_offset] != 0
                              ? text_up_to_nul(text + nvml_pci_bus_id_offset, nvml_pci_bus_id_length)
                              : text_up_to_nul(text, nvml_pci_legacy_bus_id_length));
}

// NVML's devices with what pairs them with CUDA's; an empty list when it
// cannot count them.
std::vector<NvmlDevice> list_devices(const NvmlApi& api)
{
    std::vector<NvmlDevice> devices;
    unsigned int count = 0;
    if (api.nvmlDeviceGetCount(&count) != NVML_SUCCESS) return devices;
    for (unsigned int index = 0; index < count; ++index) {
        nvmlDevice_t handle = nullptr;
        if (api.nvmlDeviceGetHandleByIndex(index, &handle) != NVML_SUCCESS || handle == nullptr) continue;
        NvmlDevice record;
        record.index = index;
        char name[nvml_device_name_buffer] = {};
        if (api.nvmlDeviceGetName(handle, name, sizeof name) == NVML_SUCCESS)
            record.name = driver_text(name, sizeof name);
        record.pci_bus_id = pci_bus_id_of(api, handle);
        record.uuid = nvml_identity_text(api.nvmlDeviceGetUUID, handle);
        devices.push_back(std::move(record));
    }
    return devices;
}

}  // namespace

NvmlTelemetry::~NvmlTelemetry()
{
    unload();
}

platform::LibraryHandle NvmlTelemetry::open_library() const
{
    if (paths_overridden_) {
        platform::LibraryHandle module = nullptr;
        if (!primary_path_.empty()) module = platform::open_library_at(primary_path_);
        if (module == nullptr && !fallback_path_.empty()) module = platform::open_library_at(fallback_path_);
        return module;
    }
    platform::LibraryHandle module = platform::open_system_library(platform::nvml_library_file_name());
    const std::string fallback = platform::nvml_fallback_path();
    if (module == nullptr && !fallback.empty()) module = platform::open_library_at(fallback);
    return module;
}

bool NvmlTelemetry::load()
{
    if (module_ != nullptr) return true;
    module_ = open_library();
    if (module_ == nullptr) return false;
    if (!bind_entry_points(module_, api_)) {
        platform::close_library(module_);
        module_ = nullptr;
        return false;
    }
    if (api_.nvmlInit() != NVML_SUCCESS) {
        unload();
        return false;
    }
    initialised_ = true;
    display_driver_version_ = driver_version(api_);
    nvml_devices_ = list_devices(api_);
    return true;
}

void NvmlTelemetry::unload()
{
    if (initialised_ && module_ != nullptr) api_.nvmlShutdown();
    nvml_devices_.clear();
    initialised_ = false;
    if (module_ != nullptr) {
        platform::close_library(module_);
        module_ = nullptr;
    }
}

// CUDA and NVML may number and place the cards differently (a bus id can be
// rewritten under virtualisation), so the UUID decides where both sides
// have one; the bus id is the fallback.
nvmlDevice_t NvmlTelemetry::find_device(const std::string& uuid, const std::string& bus_id, nvmlReturn_t* lookup) const
{
    nvmlReturn_t answer = NVML_ERROR_NOT_FOUND;
    nvmlDevice_t handle = nullptr;
    if (module_ != nullptr) {
        // A UUID names one card: its bus id may be another card's.
        const auto paired = std::find_if(nvml_devices_.begin(), nvml_devices_.end(),
                                         [&](const NvmlDevice& device) { return same_uuid(device.uuid, uuid); });
        if (paired != nvml_devices_.end()) {
            answer = api_.nvmlDeviceGetHandleByIndex(paired->index, &handle);
            if (answer != NVML_SUCCESS) handle = nullptr;
        } else {
            handle = find_handle(bus_id, answer);
        }
    }
    if (lookup != nullptr) *lookup = answer;
    return handle;
}

nvmlDevice_t NvmlTelemetry::find_handle(const std::string& bus_id, nvmlReturn_t& lookup) const
{
    // A device whose bus id is unknown must not take another GPU's figures.
    lookup = NVML_ERROR_NOT_FOUND;
    if (normalise_bus_id(bus_id).empty()) return nullptr;
    nvmlDevice_t handle = nullptr;
    if (api_.nvmlDeviceGetHandleByPciBusId != nullptr) {
        lookup = api_.nvmlDeviceGetHandleByPciBusId(bus_id.c_str(), &handle);
        if (lookup == NVML_SUCCESS && handle != nullptr) return handle;
        if (lookup == NVML_ERROR_GPU_IS_LOST) return nullptr;
    }
    for (const NvmlDevice& device : nvml_devices_) {
        if (!same_bus_id(device.pci_bus_id, bus_id)) continue;
        lookup = api_.nvmlDeviceGetHandleByIndex(device.index, &handle);
        if (lookup == NVML_SUCCESS && handle != nullptr) return handle;
    }
    return nullptr;
}

bool NvmlTelemetry::gpu_is_lost(const std::string& uuid, const std::string& bus_id) const
{
    nvmlReturn_t lookup = NVML_SUCCESS;
    const nvmlDevice_t handle = find_device(uuid, bus_id, &lookup);
    if (lookup == NVML_ERROR_GPU_IS_LOST) return true;
    if (handle == nullptr) return false;
    char name[nvml_device_name_buffer] = {};
    return api_.nvmlDeviceGetName(handle, name, sizeof name) == NVML_ERROR_GPU_IS_LOST;
}

bool NvmlTelemetry::read_clock_event_reasons(const std::string& uuid, const std::string& bus_id,
                                             std::uint64_t& reasons) const
{
    if (module_ == nullptr || api_.nvmlDeviceGetCurrentClocksEventReasons == nullptr) return false;
    const nvmlDevice_t handle = find_device(uuid, bus_id);
    if (handle == nullptr) return false;
    unsigned long long mask = 0;
    if (api_.nvmlDeviceGetCurrentClocksEventReasons(handle, &mask) != NVML_SUCCESS) return false;
    reasons = mask;
    return true;
}

bool NvmlTelemetry::read_snapshot(const std::string& uuid, const std::string& bus_id,
                                  TelemetrySnapshot& snapshot) const
{
    snapshot = TelemetrySnapshot();
    nvmlDevice_t handle = find_device(uuid, bus_id);
    if (handle == nullptr) return false;
    snapshot.found = true;
    read_nvml_identity(api_, handle, uuid, snapshot.identity);
    read_sensors(api_, handle, snapshot);
    read_power(api_, handle, snapshot);
    read_bus(api_, handle, snapshot);
    read_load(api_, handle, snapshot);
    read_memory_health(api_, handle, snapshot.memory_health);
    return true;
}

std::vector<EntryPointExports> nvml_entry_point_exports()
{
    std::vector<EntryPointExports> all;
    for (const EntryPoint& entry : entry_points) {
        all.push_back({entry.field, {entry.exports.begin(), entry.exports.end()}});
    }
    return all;
}
