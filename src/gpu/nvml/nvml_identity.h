// What identifies a card through NVML: its UUID, serial number, VBIOS
// version, part number, and whether CUDA sees the card, a MIG instance of
// it or a virtual GPU.
#pragma once

#include <string>

#include "engine/telemetry_snapshot.h"
#include "gpu/nvml/nvml_api.h"

// One identity text of the device, or empty when the call is missing or fails.
std::string nvml_identity_text(NvmlDeviceGetTextFn call, nvmlDevice_t handle);

// The card's identity; `cuda_uuid`, the UUID CUDA gives the device, tells a
// MIG instance from its card.
void read_nvml_identity(const NvmlApi& api, nvmlDevice_t handle, const std::string& cuda_uuid,
                        DeviceIdentity& identity);
