// NVML as this program calls it, declared here because the library is loaded
// at run time and no vendor header is used. Widths follow NVIDIA's NVML
// reference: nvmlReturn_t and every enum argument are C enums (int-sized),
// nvmlDevice_t is an opaque pointer.
#pragma once

#include <cstddef>

using nvmlReturn_t = int;
struct nvmlDevice_st;
using nvmlDevice_t = nvmlDevice_st*;

constexpr nvmlReturn_t NVML_SUCCESS = 0;

// The PCI information record is read as raw bytes: the _v3 layout puts the
// 32-byte bus id at 36 and the 16-byte legacy one at 0; the oldest export
// leaves zeros at 36. A larger area than any layout is cleared and passed.
constexpr std::size_t nvml_pci_info_area = 132;
constexpr std::size_t nvml_pci_bus_id_offset = 36;
constexpr std::size_t nvml_pci_bus_id_length = 32;
constexpr std::size_t nvml_pci_legacy_bus_id_length = 16;

// Text buffers of the sizes NVML promises are large enough: it answers
// "insufficient size", not a shortened text, to a smaller one.
constexpr unsigned int nvml_driver_version_buffer = 80;
constexpr unsigned int nvml_device_name_buffer = 96;

struct NvmlUtilization {
    unsigned int gpu;
    unsigned int memory;
};

extern "C" {
using NvmlInitFn = nvmlReturn_t (*)();
using NvmlShutdownFn = nvmlReturn_t (*)();
using NvmlErrorStringFn = const char* (*)(nvmlReturn_t result);
using NvmlSystemGetDriverVersionFn = nvmlReturn_t (*)(char* version, unsigned int length);
using NvmlDeviceGetCountFn = nvmlReturn_t (*)(unsigned int* count);
using NvmlDeviceGetHandleByIndexFn = nvmlReturn_t (*)(unsigned int index, nvmlDevice_t* device);
using NvmlDeviceGetHandleByPciBusIdFn = nvmlReturn_t (*)(const char* bus_id, nvmlDevice_t* device);
using NvmlDeviceGetNameFn = nvmlReturn_t (*)(nvmlDevice_t device, char* name, unsigned int length);
using NvmlDeviceGetPciInfoFn = nvmlReturn_t (*)(nvmlDevice_t device, void* info);
using NvmlDeviceGetTemperatureFn = nvmlReturn_t (*)(nvmlDevice_t device, int sensor, unsigned int* celsius);
using NvmlDeviceGetFanSpeedFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* percent);
using NvmlDeviceGetClockInfoFn = nvmlReturn_t (*)(nvmlDevice_t device, int clock_type, unsigned int* mhz);
using NvmlDeviceGetPowerUsageFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* milliwatts);
using NvmlDeviceGetEnforcedPowerLimitFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* milliwatts);
using NvmlDeviceGetCurrPcieLinkGenerationFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* generation);
using NvmlDeviceGetCurrPcieLinkWidthFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* lanes);
// The out-value is an nvmlEnableState_t, an int-sized enum.
using NvmlDeviceGetDisplayActiveFn = nvmlReturn_t (*)(nvmlDevice_t device, int* active);
using NvmlDeviceGetMemoryErrorCounterFn = nvmlReturn_t (*)(nvmlDevice_t device, int error_type, int counter_type,
                                                          int location, unsigned long long* count);
using NvmlDeviceGetUtilizationRatesFn = nvmlReturn_t (*)(nvmlDevice_t device, NvmlUtilization* rates);
// `page_count` holds the room in `addresses` on the way in and the number
// of pages retired for that cause on the way out, also when the answer is
// "insufficient size".
using NvmlDeviceGetRetiredPagesFn = nvmlReturn_t (*)(nvmlDevice_t device, int cause, unsigned int* page_count,
                                                    unsigned long long* addresses);
// The out-value is an nvmlEnableState_t.
using NvmlDeviceGetRetiredPagesPendingStatusFn = nvmlReturn_t (*)(nvmlDevice_t device, int* pending);
using NvmlDeviceGetRemappedRowsFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* corrected_rows,
                                                    unsigned int* uncorrected_rows, unsigned int* pending,
                                                    unsigned int* failure_occurred);
// Identity texts: UUID, serial number, VBIOS version, board part number.
using NvmlDeviceGetTextFn = nvmlReturn_t (*)(nvmlDevice_t device, char* text, unsigned int length);
using NvmlDeviceGetMigModeFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* current_mode,
                                               unsigned int* pending_mode);
using NvmlDeviceIsMigDeviceHandleFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned int* is_mig_device);
// The out-value is an nvmlGpuVirtualizationMode_t, an int-sized enum.
using NvmlDeviceGetVirtualizationModeFn = nvmlReturn_t (*)(nvmlDevice_t device, int* mode);
// The clock-event (throttle) reasons in force: a bit mask, one bit a reason.
using NvmlDeviceGetCurrentClocksEventReasonsFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned long long* reasons);
}

constexpr unsigned int nvml_mig_enabled = 1;
constexpr int nvml_virtualization_vgpu = 2;  // a virtual GPU seen from its guest
// Larger than NVML's own buffer sizes for each of these texts (UUID 96,
// serial 30, VBIOS 32, part number 80).
constexpr unsigned int nvml_identity_text_length = 128;

constexpr int nvml_temperature_gpu = 0;
constexpr int nvml_clock_sm = 1;
constexpr int nvml_clock_memory = 2;
constexpr int nvml_error_corrected = 0;
constexpr int nvml_error_uncorrected = 1;
constexpr int nvml_counter_volatile = 0;
constexpr int nvml_counter_aggregate = 1;
constexpr int nvml_retired_multiple_single_bit = 0;
constexpr int nvml_retired_double_bit = 1;
constexpr nvmlReturn_t NVML_ERROR_NOT_FOUND = 6;
constexpr nvmlReturn_t NVML_ERROR_INSUFFICIENT_SIZE = 7;
constexpr nvmlReturn_t NVML_ERROR_GPU_IS_LOST = 15;  // the GPU has fallen off the bus or stopped answering
constexpr int nvml_location_device_memory = 2;

struct NvmlApi {
    NvmlInitFn nvmlInit = nullptr;
    NvmlShutdownFn nvmlShutdown = nullptr;
    NvmlErrorStringFn nvmlErrorString = nullptr;
    NvmlSystemGetDriverVersionFn nvmlSystemGetDriverVersion = nullptr;
    NvmlDeviceGetCountFn nvmlDeviceGetCount = nullptr;
    NvmlDeviceGetHandleByIndexFn nvmlDeviceGetHandleByIndex = nullptr;
    NvmlDeviceGetHandleByPciBusIdFn nvmlDeviceGetHandleByPciBusId = nullptr;
    NvmlDeviceGetNameFn nvmlDeviceGetName = nullptr;
    NvmlDeviceGetPciInfoFn nvmlDeviceGetPciInfo = nullptr;
    NvmlDeviceGetTemperatureFn nvmlDeviceGetTemperature = nullptr;
    NvmlDeviceGetFanSpeedFn nvmlDeviceGetFanSpeed = nullptr;
    NvmlDeviceGetClockInfoFn nvmlDeviceGetClockInfo = nullptr;
    NvmlDeviceGetPowerUsageFn nvmlDeviceGetPowerUsage = nullptr;
    NvmlDeviceGetEnforcedPowerLimitFn nvmlDeviceGetEnforcedPowerLimit = nullptr;
    NvmlDeviceGetCurrPcieLinkGenerationFn nvmlDeviceGetCurrPcieLinkGeneration = nullptr;
    NvmlDeviceGetCurrPcieLinkWidthFn nvmlDeviceGetCurrPcieLinkWidth = nullptr;
    NvmlDeviceGetDisplayActiveFn nvmlDeviceGetDisplayActive = nullptr;
    NvmlDeviceGetMemoryErrorCounterFn nvmlDeviceGetMemoryErrorCounter = nullptr;
    NvmlDeviceGetUtilizationRatesFn nvmlDeviceGetUtilizationRates = nullptr;
    NvmlDeviceGetRetiredPagesFn nvmlDeviceGetRetiredPages = nullptr;
    NvmlDeviceGetRetiredPagesPendingStatusFn nvmlDeviceGetRetiredPagesPendingStatus = nullptr;
    NvmlDeviceGetRemappedRowsFn nvmlDeviceGetRemappedRows = nullptr;
    NvmlDeviceGetTextFn nvmlDeviceGetUUID = nullptr;
    NvmlDeviceGetTextFn nvmlDeviceGetSerial = nullptr;
    NvmlDeviceGetTextFn nvmlDeviceGetVbiosVersion = nullptr;
    NvmlDeviceGetTextFn nvmlDeviceGetBoardPartNumber = nullptr;
    NvmlDeviceGetMigModeFn nvmlDeviceGetMigMode = nullptr;
    NvmlDeviceIsMigDeviceHandleFn nvmlDeviceIsMigDeviceHandle = nullptr;
    NvmlDeviceGetVirtualizationModeFn nvmlDeviceGetVirtualizationMode = nullptr;
    NvmlDeviceGetCurrentClocksEventReasonsFn nvmlDeviceGetCurrentClocksEventReasons = nullptr;
};
