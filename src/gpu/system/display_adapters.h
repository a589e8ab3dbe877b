// The system's display adapters, and whether a CUDA device drives a display.
// A device and an adapter are paired by where they sit (the adapter's LUID on
// Windows, the PCI address on Linux); by name only when that is not known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/cuda/cuda_driver.h"
#include "engine/telemetry_snapshot.h"
#include "platform/adapter_enumeration.h"

// The system's record of an adapter, with the vendor's name.
struct DisplayAdapter : platform::DisplayAdapterInfo {
    // "NVIDIA", "Intel", ... or the id as 0x10B5.
    std::string vendor_name() const;
};

// Replaces `adapters` with the system's adapters, in the system's order.
bool enumerate_adapters(std::vector<DisplayAdapter>& adapters, std::string& error);
// The same from a chosen place (tests pass a sysfs fixture tree).
bool enumerate_adapters(const platform::DisplayAdapterSource& source, std::vector<DisplayAdapter>& adapters,
                        std::string& error);

std::string normalise_adapter_name(const std::string& name);
// Equal normalised names that are not empty.
bool adapter_names_match(const std::string& a, const std::string& b);

// Monitors of the non-software adapter that sits where the device at `index`
// sits; when no adapter's place can be compared with the device's, of the
// first whose name matches. -1 for a bad index or when no adapter matches.
std::int32_t display_outputs(const std::vector<CudaDevice>& devices, const std::vector<DisplayAdapter>& adapters,
                             int index);

enum class DisplayState { None, Driving, Unknown };
// NVML's display state when the device's snapshot has it, else the matched
// adapter's monitors; Unknown when neither tells.
DisplayState display_state(const std::vector<CudaDevice>& devices, const std::vector<TelemetrySnapshot>& telemetry,
                           const std::vector<DisplayAdapter>& adapters, int index);
// "no", "yes" or "unknown", as display_state.
std::string display_state_text(const std::vector<CudaDevice>& devices, const std::vector<TelemetrySnapshot>& telemetry,
                               const std::vector<DisplayAdapter>& adapters, int index);
