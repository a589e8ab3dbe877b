// Our NVML declarations against NVIDIA's published nvml.h, restated in
// nvml_published.h so that the check runs on every machine. Each row below
// pairs a member of the loader's table with an export it may bind; the
// compiler holds our type of that member against the vendor's declaration
// of that export, and the test makes sure every export the loader looks up
// has its row.
#include "gpu/nvml/nvml_api.h"
#include "gpu/nvml/nvml_telemetry.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "declaration_match.h"
#include "nvml_published.h"

namespace {

// (member of NvmlApi, export it may be bound to)
#define NVML_BOUND_EXPORTS(X)                                                     \
    X(nvmlInit, nvmlInit_v2)                                                      \
    X(nvmlInit, nvmlInit)                                                         \
    X(nvmlShutdown, nvmlShutdown)                                                 \
    X(nvmlErrorString, nvmlErrorString)                                           \
    X(nvmlSystemGetDriverVersion, nvmlSystemGetDriverVersion)                     \
    X(nvmlDeviceGetCount, nvmlDeviceGetCount_v2)                                  \
    X(nvmlDeviceGetCount, nvmlDeviceGetCount)                                     \
    X(nvmlDeviceGetHandleByIndex, nvmlDeviceGetHandleByIndex_v2)                  \
    X(nvmlDeviceGetHandleByIndex, nvmlDeviceGetHandleByIndex)                     \
    X(nvmlDeviceGetHandleByPciBusId, nvmlDeviceGetHandleByPciBusId_v2)            \
    X(nvmlDeviceGetHandleByPciBusId, nvmlDeviceGetHandleByPciBusId)               \
    X(nvmlDeviceGetName, nvmlDeviceGetName)                                       \
    X(nvmlDeviceGetPciInfo, nvmlDeviceGetPciInfo_v3)                              \
    X(nvmlDeviceGetPciInfo, nvmlDeviceGetPciInfo_v2)                              \
    X(nvmlDeviceGetPciInfo, nvmlDeviceGetPciInfo)                                 \
    X(nvmlDeviceGetTemperature, nvmlDeviceGetTemperature)                         \
    X(nvmlDeviceGetFanSpeed, nvmlDeviceGetFanSpeed)                               \
    X(nvmlDeviceGetClockInfo, nvmlDeviceGetClockInfo)                             \
    X(nvmlDeviceGetPowerUsage, nvmlDeviceGetPowerUsage)                           \
    X(nvmlDeviceGetEnforcedPowerLimit, nvmlDeviceGetEnforcedPowerLimit)           \
    X(nvmlDeviceGetCurrPcieLinkGeneration, nvmlDeviceGetCurrPcieLinkGeneration)   \
    X(nvmlDeviceGetCurrPcieLinkWidth, nvmlDeviceGetCurrPcieLinkWidth)             \
    X(nvmlDeviceGetDisplayActive, nvmlDeviceGetDisplayActive)                     \
    X(nvmlDeviceGetMemoryErrorCounter, nvmlDeviceGetMemoryErrorCounter)           \
    X(nvmlDeviceGetUtilizationRates, nvmlDeviceGetUtilizationRates)               \
    X(nvmlDeviceGetRetiredPages, nvmlDeviceGetRetiredPages)                       \
    X(nvmlDeviceGetRetiredPagesPendingStatus, nvmlDeviceGetRetiredPagesPendingStatus) \
    X(nvmlDeviceGetRemappedRows, nvmlDeviceGetRemappedRows)                       \
    X(nvmlDeviceGetUUID, nvmlDeviceGetUUID)                                       \
    X(nvmlDeviceGetSerial, nvmlDeviceGetSerial)                                   \
    X(nvmlDeviceGetVbiosVersion, nvmlDeviceGetVbiosVersion)                       \
    X(nvmlDeviceGetBoardPartNumber, nvmlDeviceGetBoardPartNumber)                 \
    X(nvmlDeviceGetMigMode, nvmlDeviceGetMigMode)                                 \
    X(nvmlDeviceIsMigDeviceHandle, nvmlDeviceIsMigDeviceHandle)                   \
    X(nvmlDeviceGetVirtualizationMode, nvmlDeviceGetVirtualizationMode)           \
    X(nvmlDeviceGetCurrentClocksEventReasons, nvmlDeviceGetCurrentClocksEventReasons) \
    X(nvmlDeviceGetCurrentClocksEventReasons, nvmlDeviceGetCurrentClocksThrottleReasons)

#define CHECK_SIGNATURE(member, vendor_export)                                          \
    static_assert(abi_check::declares_same<decltype(NvmlApi::member), nvml_h::vendor_export>(), \
                  "NvmlApi::" #member " differs from nvml.h's " #vendor_export);
NVML_BOUND_EXPORTS(CHECK_SIGNATURE)
#undef CHECK_SIGNATURE

// The values we pass and compare against.
static_assert(NVML_SUCCESS == nvml_h::NVML_SUCCESS);
static_assert(NVML_ERROR_INSUFFICIENT_SIZE == nvml_h::NVML_ERROR_INSUFFICIENT_SIZE);
static_assert(nvml_temperature_gpu == nvml_h::NVML_TEMPERATURE_GPU);
static_assert(nvml_clock_sm == nvml_h::NVML_CLOCK_SM);
static_assert(nvml_clock_memory == nvml_h::NVML_CLOCK_MEM);
static_assert(nvml_error_corrected == nvml_h::NVML_MEMORY_ERROR_TYPE_CORRECTED);
static_assert(nvml_error_uncorrected == nvml_h::NVML_MEMORY_ERROR_TYPE_UNCORRECTED);
static_assert(nvml_counter_volatile == nvml_h::NVML_VOLATILE_ECC);
static_assert(nvml_counter_aggregate == nvml_h::NVML_AGGREGATE_ECC);
static_assert(nvml_location_device_memory == nvml_h::NVML_MEMORY_LOCATION_DEVICE_MEMORY);
static_assert(nvml_retired_multiple_single_bit == nvml_h::NVML_PAGE_RETIREMENT_CAUSE_MULTIPLE_SINGLE_BIT_ECC_ERRORS);
static_assert(nvml_retired_double_bit == nvml_h::NVML_PAGE_RETIREMENT_CAUSE_DOUBLE_BIT_ECC_ERROR);
static_assert(sizeof(nvmlReturn_t) == sizeof(nvml_h::nvmlReturn_t));

// Our text buffers hold the longest text NVML may give.
static_assert(nvml_driver_version_buffer >= nvml_h::NVML_SYSTEM_DRIVER_VERSION_BUFFER_SIZE);
static_assert(nvml_device_name_buffer >= nvml_h::NVML_DEVICE_NAME_V2_BUFFER_SIZE);

// The PCI record is read as raw bytes at these places.
static_assert(offsetof(nvml_h::nvmlPciInfo_t, busIdLegacy) == 0);
static_assert(sizeof(nvml_h::nvmlPciInfo_t::busIdLegacy) == nvml_pci_legacy_bus_id_length);
static_assert(offsetof(nvml_h::nvmlPciInfo_t, busId) == nvml_pci_bus_id_offset);
static_assert(sizeof(nvml_h::nvmlPciInfo_t::busId) == nvml_pci_bus_id_length);
static_assert(sizeof(nvml_h::nvmlPciInfo_t) <= nvml_pci_info_area);

static_assert(offsetof(NvmlUtilization, gpu) == offsetof(nvml_h::nvmlUtilization_t, gpu));
static_assert(offsetof(NvmlUtilization, memory) == offsetof(nvml_h::nvmlUtilization_t, memory));

// The checker itself must tell a wrong declaration from a right one: each a
// slip that compiles and runs until the driver writes past a value.
struct ThreeCounters {
    unsigned int gpu, memory, extra;
};
static_assert(!abi_check::declares_same<nvmlReturn_t (*)(nvmlDevice_t, int, int, unsigned long long*),
                                  nvml_h::nvmlDeviceGetMemoryErrorCounter>());  // a parameter missing
static_assert(!abi_check::declares_same<nvmlReturn_t (*)(nvmlDevice_t, int, unsigned int*, unsigned int*),
                                  nvml_h::nvmlDeviceGetRetiredPages>());  // 32-bit addresses
static_assert(!abi_check::declares_same<nvmlReturn_t (*)(nvmlDevice_t, ThreeCounters*),
                                  nvml_h::nvmlDeviceGetUtilizationRates>());  // a record too large
static_assert(!abi_check::declares_same<nvmlReturn_t (*)(char*, nvmlDevice_t*),
                                  nvml_h::nvmlDeviceGetHandleByPciBusId_v2>());  // const dropped
static_assert(!abi_check::declares_same<nvmlReturn_t (*)(nvmlDevice_t, int, unsigned long long*),
                                  nvml_h::nvmlDeviceGetClockInfo>());  // 64-bit out-value
static_assert(!abi_check::declares_same<int (*)(int), nvml_h::nvmlErrorString>());  // text returned as a number

TEST(NvmlAbi, EveryExportTheLoaderMayBindHasItsDeclarationChecked)
{
    const std::set<std::pair<std::string, std::string>> checked = {
#define ROW(member, vendor_export) {#member, #vendor_export},
        NVML_BOUND_EXPORTS(ROW)
#undef ROW
    };
    for (const EntryPointExports& entry : nvml_entry_point_exports()) {
        ASSERT_FALSE(entry.exports.empty()) << entry.field;
        for (const std::string& name : entry.exports) {
            EXPECT_EQ(checked.count({entry.field, name}), 1u)
                << "NvmlApi::" << entry.field << " may be bound to " << name
                << ", which has no row in NVML_BOUND_EXPORTS (and no declaration in nvml_published.h)";
        }
    }
}

}  // namespace
