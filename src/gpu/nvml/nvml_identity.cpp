#include "gpu/nvml/nvml_identity.h"

#include "console/format.h"
#include "console/outside_text.h"
#include "gpu/device_uuid.h"

std::string nvml_identity_text(NvmlDeviceGetTextFn call, nvmlDevice_t handle)
{
    if (call == nullptr) return std::string();
    char text[nvml_identity_text_length] = {};
    if (call(handle, text, sizeof text) != NVML_SUCCESS) return std::string();
    return trim(driver_text(text, sizeof text));
}

void read_nvml_identity(const NvmlApi& api, nvmlDevice_t handle, const std::string& cuda_uuid, DeviceIdentity& identity)
{
    identity = DeviceIdentity();
    identity.uuid = nvml_identity_text(api.nvmlDeviceGetUUID, handle);
    identity.serial = nvml_identity_text(api.nvmlDeviceGetSerial, handle);
    identity.vbios_version = nvml_identity_text(api.nvmlDeviceGetVbiosVersion, handle);
    identity.board_part_number = nvml_identity_text(api.nvmlDeviceGetBoardPartNumber, handle);

    unsigned int is_mig_handle = 0;
    if (api.nvmlDeviceIsMigDeviceHandle != nullptr &&
        api.nvmlDeviceIsMigDeviceHandle(handle, &is_mig_handle) == NVML_SUCCESS && is_mig_handle != 0) {
        identity.kind = "MIG instance";
        identity.instance_uuid = identity.uuid;
        return;
    }
    // With MIG on, CUDA lists the card's instances, each under a UUID of its
    // own that is not the card's.
    unsigned int current = 0;
    unsigned int pending = 0;
    if (api.nvmlDeviceGetMigMode != nullptr && api.nvmlDeviceGetMigMode(handle, &current, &pending) == NVML_SUCCESS &&
        current == nvml_mig_enabled && !cuda_uuid.empty() && !same_uuid(cuda_uuid, identity.uuid)) {
        identity.kind = "MIG instance";
        identity.instance_uuid = "MIG-" + cuda_uuid.substr(cuda_uuid.find('-') + 1);
        return;
    }
    int mode = 0;
    if (api.nvmlDeviceGetVirtualizationMode != nullptr &&
        api.nvmlDeviceGetVirtualizationMode(handle, &mode) == NVML_SUCCESS && mode == nvml_virtualization_vgpu)
        identity.kind = "virtual GPU";
}
