// GPU health figures through NVML, loaded at run time. Telemetry is
// advisory: a failed load carries no reason and the program runs without it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/entry_point_exports.h"
#include "gpu/nvml/nvml_api.h"
#include "engine/telemetry_snapshot.h"
#include "platform/dynamic_library.h"

struct NvmlDevice {
    std::uint32_t index = 0;
    std::string name;        // empty when NVML could not tell
    std::string pci_bus_id;  // NVML form, e.g. 00000000:01:00.0; may be empty
    std::string uuid;        // "GPU-..."; empty when NVML could not tell
};

class NvmlTelemetry {
public:
    NvmlTelemetry() = default;
    ~NvmlTelemetry();
    NvmlTelemetry(const NvmlTelemetry&) = delete;
    NvmlTelemetry& operator=(const NvmlTelemetry&) = delete;

    // Loads, initialises and lists NVML's devices; true at once when ready.
    bool load();
    void unload();
    bool loaded() const { return module_ != nullptr; }

    const std::string& display_driver_version() const { return display_driver_version_; }
    const std::vector<NvmlDevice>& nvml_devices() const { return nvml_devices_; }

    // The NVML device of the CUDA device with this UUID (may be empty) and
    // bus id; every look at a card goes through it. The UUID decides: once
    // NVML's device with that UUID is found, the bus id is not asked, even
    // when the card no longer answers. Only when NVML knows none by it (no
    // UUID on either side, or a MIG instance, whose UUID is not its card's)
    // the GPU at `bus_id`. Null when neither matches; `lookup`, when given,
    // gets NVML's answer (NVML_ERROR_GPU_IS_LOST for a card that is lost).
    nvmlDevice_t find_device(const std::string& uuid, const std::string& bus_id,
                             nvmlReturn_t* lookup = nullptr) const;
    // Zeroes `snapshot`, then fills what NVML can read, with what identifies
    // the card in its identity; false when no GPU pairs.
    bool read_snapshot(const std::string& uuid, const std::string& bus_id, TelemetrySnapshot& snapshot) const;
    // The clock-event (throttle) reason bit mask; false when the driver
    // does not give it.
    bool read_clock_event_reasons(const std::string& uuid, const std::string& bus_id, std::uint64_t& reasons) const;
    // True when NVML answers that the paired GPU is lost.
    bool gpu_is_lost(const std::string& uuid, const std::string& bus_id) const;

    // Test seam: load from these full paths instead of the system's library
    // location and the driver's fallback folder; an empty path is skipped.
    // The program never calls it.
    void use_library_paths(const std::string& primary, const std::string& fallback)
    {
        primary_path_ = primary;
        fallback_path_ = fallback;
        paths_overridden_ = true;
    }

private:
    platform::LibraryHandle open_library() const;
    // The GPU at that PCI location (none for an empty bus id), with NVML's
    // answer in `lookup`.
    nvmlDevice_t find_handle(const std::string& bus_id, nvmlReturn_t& lookup) const;

    platform::LibraryHandle module_ = nullptr;
    std::string display_driver_version_;
    std::vector<NvmlDevice> nvml_devices_;
    NvmlApi api_;
    bool initialised_ = false;

    bool paths_overridden_ = false;
    std::string primary_path_;
    std::string fallback_path_;
};

// Every entry point the loader looks up, with the exports it tries for it.
std::vector<EntryPointExports> nvml_entry_point_exports();
