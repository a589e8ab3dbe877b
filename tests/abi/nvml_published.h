// NVML as NVIDIA publishes it in nvml.h (NVML_API_VERSION 12, header of
// NVML 12.2.140, as kept in NVIDIA's go-nvml bindings): the declarations of
// the exports this program may call, the enum values it passes and the
// records it reads, restated as facts so that the check runs on every
// machine, with or without a CUDA toolkit. Only names, values and layouts
// are taken from the header; its comments and everything the program does
// not call are left out (the identity queries below are ready for the
// loader). Add a fact here, from the vendor's nvml.h, when the loader starts
// to look up a new export.
#pragma once

namespace nvml_h {

// C enums: int-sized.
enum nvmlReturn_t {
    NVML_SUCCESS = 0,
    NVML_ERROR_NOT_SUPPORTED = 3,
    NVML_ERROR_NOT_FOUND = 6,
    NVML_ERROR_INSUFFICIENT_SIZE = 7,
    NVML_ERROR_GPU_IS_LOST = 15,
    NVML_ERROR_UNKNOWN = 999,
};
enum nvmlEnableState_t { NVML_FEATURE_DISABLED = 0, NVML_FEATURE_ENABLED = 1 };
enum nvmlTemperatureSensors_t { NVML_TEMPERATURE_GPU = 0 };
enum nvmlClockType_t { NVML_CLOCK_GRAPHICS = 0, NVML_CLOCK_SM = 1, NVML_CLOCK_MEM = 2, NVML_CLOCK_VIDEO = 3 };
enum nvmlMemoryErrorType_t { NVML_MEMORY_ERROR_TYPE_CORRECTED = 0, NVML_MEMORY_ERROR_TYPE_UNCORRECTED = 1 };
enum nvmlEccCounterType_t { NVML_VOLATILE_ECC = 0, NVML_AGGREGATE_ECC = 1 };
enum nvmlMemoryLocation_t { NVML_MEMORY_LOCATION_DEVICE_MEMORY = 2 };
enum nvmlPageRetirementCause_t {
    NVML_PAGE_RETIREMENT_CAUSE_MULTIPLE_SINGLE_BIT_ECC_ERRORS = 0,
    NVML_PAGE_RETIREMENT_CAUSE_DOUBLE_BIT_ECC_ERROR = 1,
};

enum nvmlGpuVirtualizationMode_t {
    NVML_GPU_VIRTUALIZATION_MODE_NONE = 0,
    NVML_GPU_VIRTUALIZATION_MODE_PASSTHROUGH = 1,
    NVML_GPU_VIRTUALIZATION_MODE_VGPU = 2,
    NVML_GPU_VIRTUALIZATION_MODE_HOST_VGPU = 3,
    NVML_GPU_VIRTUALIZATION_MODE_HOST_VSGA = 4,
};
constexpr unsigned NVML_DEVICE_MIG_DISABLE = 0;
constexpr unsigned NVML_DEVICE_MIG_ENABLE = 1;

struct nvmlDevice_st;
using nvmlDevice_t = nvmlDevice_st*;

// Text buffer sizes guaranteed to be large enough.
constexpr unsigned NVML_SYSTEM_DRIVER_VERSION_BUFFER_SIZE = 80;
constexpr unsigned NVML_DEVICE_NAME_V2_BUFFER_SIZE = 96;
constexpr unsigned NVML_DEVICE_UUID_V2_BUFFER_SIZE = 96;
constexpr unsigned NVML_DEVICE_SERIAL_BUFFER_SIZE = 30;
constexpr unsigned NVML_DEVICE_VBIOS_VERSION_BUFFER_SIZE = 32;
constexpr unsigned NVML_DEVICE_PART_NUMBER_BUFFER_SIZE = 80;

constexpr unsigned NVML_DEVICE_PCI_BUS_ID_BUFFER_SIZE = 32;
constexpr unsigned NVML_DEVICE_PCI_BUS_ID_BUFFER_V2_SIZE = 16;

struct nvmlPciInfo_t {
    char busIdLegacy[NVML_DEVICE_PCI_BUS_ID_BUFFER_V2_SIZE];
    unsigned int domain;
    unsigned int bus;
    unsigned int device;
    unsigned int pciDeviceId;
    unsigned int pciSubSystemId;
    char busId[NVML_DEVICE_PCI_BUS_ID_BUFFER_SIZE];
};

struct nvmlUtilization_t {
    unsigned int gpu;
    unsigned int memory;
};

// Function types, named after the export.
using nvmlInit_v2 = nvmlReturn_t();
using nvmlInit = nvmlReturn_t();  // the oldest export
using nvmlShutdown = nvmlReturn_t();
using nvmlErrorString = const char*(nvmlReturn_t result);
using nvmlSystemGetDriverVersion = nvmlReturn_t(char* version, unsigned int length);
using nvmlDeviceGetCount_v2 = nvmlReturn_t(unsigned int* deviceCount);
using nvmlDeviceGetCount = nvmlReturn_t(unsigned int* deviceCount);
using nvmlDeviceGetHandleByIndex_v2 = nvmlReturn_t(unsigned int index, nvmlDevice_t* device);
using nvmlDeviceGetHandleByIndex = nvmlReturn_t(unsigned int index, nvmlDevice_t* device);
using nvmlDeviceGetHandleByPciBusId_v2 = nvmlReturn_t(const char* pciBusId, nvmlDevice_t* device);
using nvmlDeviceGetHandleByPciBusId = nvmlReturn_t(const char* pciBusId, nvmlDevice_t* device);
using nvmlDeviceGetName = nvmlReturn_t(nvmlDevice_t device, char* name, unsigned int length);
using nvmlDeviceGetPciInfo_v3 = nvmlReturn_t(nvmlDevice_t device, nvmlPciInfo_t* pci);
using nvmlDeviceGetPciInfo_v2 = nvmlReturn_t(nvmlDevice_t device, nvmlPciInfo_t* pci);
using nvmlDeviceGetPciInfo = nvmlReturn_t(nvmlDevice_t device, nvmlPciInfo_t* pci);
using nvmlDeviceGetTemperature = nvmlReturn_t(nvmlDevice_t device, nvmlTemperatureSensors_t sensorType,
                                              unsigned int* temp);
using nvmlDeviceGetFanSpeed = nvmlReturn_t(nvmlDevice_t device, unsigned int* speed);
using nvmlDeviceGetClockInfo = nvmlReturn_t(nvmlDevice_t device, nvmlClockType_t type, unsigned int* clock);
using nvmlDeviceGetPowerUsage = nvmlReturn_t(nvmlDevice_t device, unsigned int* power);
using nvmlDeviceGetEnforcedPowerLimit = nvmlReturn_t(nvmlDevice_t device, unsigned int* limit);
using nvmlDeviceGetCurrPcieLinkGeneration = nvmlReturn_t(nvmlDevice_t device, unsigned int* currLinkGen);
using nvmlDeviceGetCurrPcieLinkWidth = nvmlReturn_t(nvmlDevice_t device, unsigned int* currLinkWidth);
using nvmlDeviceGetDisplayActive = nvmlReturn_t(nvmlDevice_t device, nvmlEnableState_t* isActive);
using nvmlDeviceGetMemoryErrorCounter = nvmlReturn_t(nvmlDevice_t device, nvmlMemoryErrorType_t errorType,
                                                     nvmlEccCounterType_t counterType,
                                                     nvmlMemoryLocation_t locationType, unsigned long long* count);
using nvmlDeviceGetUtilizationRates = nvmlReturn_t(nvmlDevice_t device, nvmlUtilization_t* utilization);
using nvmlDeviceGetRetiredPages = nvmlReturn_t(nvmlDevice_t device, nvmlPageRetirementCause_t cause,
                                               unsigned int* pageCount, unsigned long long* addresses);
using nvmlDeviceGetRetiredPagesPendingStatus = nvmlReturn_t(nvmlDevice_t device, nvmlEnableState_t* isPending);
using nvmlDeviceGetRemappedRows = nvmlReturn_t(nvmlDevice_t device, unsigned int* corrRows, unsigned int* uncRows,
                                               unsigned int* isPending, unsigned int* failureOccurred);
// Identity and partitioning of the board.
using nvmlDeviceGetUUID = nvmlReturn_t(nvmlDevice_t device, char* uuid, unsigned int length);
using nvmlDeviceGetSerial = nvmlReturn_t(nvmlDevice_t device, char* serial, unsigned int length);
using nvmlDeviceGetVbiosVersion = nvmlReturn_t(nvmlDevice_t device, char* version, unsigned int length);
using nvmlDeviceGetBoardPartNumber = nvmlReturn_t(nvmlDevice_t device, char* partNumber, unsigned int length);
using nvmlDeviceGetMigMode = nvmlReturn_t(nvmlDevice_t device, unsigned int* currentMode, unsigned int* pendingMode);
// Clock-event reasons; the older name takes the same bit mask.
using nvmlDeviceGetCurrentClocksEventReasons = nvmlReturn_t(nvmlDevice_t device, unsigned long long* clocksEventReasons);
using nvmlDeviceGetCurrentClocksThrottleReasons = nvmlReturn_t(nvmlDevice_t device,
                                                               unsigned long long* clocksThrottleReasons);
using nvmlDeviceIsMigDeviceHandle = nvmlReturn_t(nvmlDevice_t device, unsigned int* isMigDevice);
using nvmlDeviceGetVirtualizationMode = nvmlReturn_t(nvmlDevice_t device, nvmlGpuVirtualizationMode_t* pVirtualMode);

}  // namespace nvml_h
