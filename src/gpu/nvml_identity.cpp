// Pairing a CUDA device with its NVML device, and what identifies the card.
// CUDA and NVML may number and place the cards differently (a bus id can be
// rewritten under virtualisation), so the UUID decides where both sides
// have one; the bus id is the fallback.
#include <algorithm>

#include "console/format.h"
#include "console/outside_text.h"
#include "gpu/device_uuid.h"
#include "gpu/nvml_telemetry.h"

std::string NvmlTelemetry::identity_text(NvmlDeviceGetTextFn call, nvmlDevice_t handle)
{
    if (call == nullptr) return std::string();
    char text[nvml_identity_text_length] = {};
    if (call(handle, text, sizeof text) != NVML_SUCCESS) return std::string();
    return trim(driver_text(text, sizeof text));
}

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

void NvmlTelemetry::read_identity(nvmlDevice_t handle, const std::string& cuda_uuid, DeviceIdentity& identity) const
{
    identity = DeviceIdentity();
    identity.uuid = identity_text(api_.nvmlDeviceGetUUID, handle);
    identity.serial = identity_text(api_.nvmlDeviceGetSerial, handle);
    identity.vbios_version = identity_text(api_.nvmlDeviceGetVbiosVersion, handle);
    identity.board_part_number = identity_text(api_.nvmlDeviceGetBoardPartNumber, handle);

    unsigned int is_mig_handle = 0;
    if (api_.nvmlDeviceIsMigDeviceHandle != nullptr &&
        api_.nvmlDeviceIsMigDeviceHandle(handle, &is_mig_handle) == NVML_SUCCESS && is_mig_handle != 0) {
        identity.kind = "MIG instance";
        identity.instance_uuid = identity.uuid;
        return;
    }
    // With MIG on, CUDA lists the card's instances, each under a UUID of its
    // own that is not the card's.
    unsigned int current = 0;
    unsigned int pending = 0;
    if (api_.nvmlDeviceGetMigMode != nullptr && api_.nvmlDeviceGetMigMode(handle, &current, &pending) == NVML_SUCCESS &&
        current == nvml_mig_enabled && !cuda_uuid.empty() && !same_uuid(cuda_uuid, identity.uuid)) {
        identity.kind = "MIG instance";
        identity.instance_uuid = "MIG-" + cuda_uuid.substr(cuda_uuid.find('-') + 1);
        return;
    }
    int mode = 0;
    if (api_.nvmlDeviceGetVirtualizationMode != nullptr &&
        api_.nvmlDeviceGetVirtualizationMode(handle, &mode) == NVML_SUCCESS && mode == nvml_virtualization_vgpu)
        identity.kind = "virtual GPU";
}
