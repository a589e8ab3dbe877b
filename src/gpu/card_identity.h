// Who a card is, from what NVML and CUDA each tell of it.
#pragma once

#include "engine/telemetry_snapshot.h"
#include "gpu/cuda/cuda_driver.h"

// What identifies the card of `device`: NVML's figures from `snapshot`, and
// CUDA's UUID where NVML gave none.
DeviceIdentity card_identity(const CudaDevice& device, const TelemetrySnapshot& snapshot);
