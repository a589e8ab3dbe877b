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
// The clock-event (throttle) reasons in force: a bit mask, one bit a reason.
using NvmlDeviceGetCurrentClocksEventReasonsFn = nvmlReturn_t (*)(nvmlDevice_t device, unsigned long long* reasons);
}

constexpr int nvml_temperature_gpu = 0;
constexpr int nvml_clock_sm = 1;
constexpr int nvml_clock_memory = 2;
constexpr int nvml_error_corrected = 0;
constexpr int nvml_error_uncorrected = 1;
constexpr int nvml_counter_volatile = 0;
constexpr int nvml_counter_aggregate = 1;
constexpr int nvml_retired_multiple_single_bit = 0;
constexpr int nvml_retired_double_bit = 1;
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
    NvmlDeviceGetCurrentClocksEventReasonsFn nvmlDeviceGetCurrentClocksEventReasons = nullptr;
};
