// The WDDM kernel interface (gdi32.dll's D3DKMT calls) as this program calls
// it, declared here because the library is loaded at run time and no driver
// kit header is used. Layouts follow Microsoft's d3dkmthk.h reference for
// 64-bit Windows: D3DKMT_HANDLE is 32 bits, the ULONGLONG members are 8-byte
// aligned, NTSTATUS is 32 bits and 0 means success.
#pragma once

#include <cstddef>
#include <cstdint>

using WddmStatus = std::int32_t;
using WddmHandle = std::uint32_t;

constexpr WddmStatus wddm_success = 0;
// KMTQUERYADAPTERINFOTYPE values (WDDM 2.4 and later).
constexpr std::uint32_t wddm_query_adapter_perf_data = 62;
constexpr std::uint32_t wddm_query_adapter_perf_data_caps = 63;

struct WddmLuid {
    std::uint32_t low_part;
    std::int32_t high_part;
};

struct WddmOpenAdapterFromLuid {
    WddmLuid adapter_luid;  // in
    WddmHandle adapter;     // out
};

struct WddmCloseAdapter {
    WddmHandle adapter;
};

struct WddmQueryAdapterInfo {
    WddmHandle adapter;
    std::uint32_t type;
    void* data;
    std::uint32_t data_size;
};

// D3DKMT_ADAPTER_PERFDATA: sampled by the kernel at an interval.
struct WddmAdapterPerfData {
    std::uint32_t physical_adapter_index;
    std::uint64_t memory_frequency;       // Hz
    std::uint64_t max_memory_frequency;   // Hz, not overclocked
    std::uint64_t max_memory_frequency_oc;
    std::uint64_t memory_bandwidth;       // bytes moved in total
    std::uint64_t pcie_bandwidth;
    std::uint32_t fan_rpm;
    std::uint32_t power;        // tenths of a percent of the adapter's power: 1 = 0.1 %
    std::uint32_t temperature;  // deci-Celsius: 1 = 0.1 C
    std::uint8_t power_state_override;
};

// D3DKMT_ADAPTER_PERFDATACAPS: what the adapter can reach, fixed.
struct WddmAdapterPerfDataCaps {
    std::uint32_t physical_adapter_index;
    std::uint64_t max_memory_bandwidth;  // bytes per second
    std::uint64_t max_pcie_bandwidth;
    std::uint32_t max_fan_rpm;
    std::uint32_t temperature_max;      // deci-Celsius
    std::uint32_t temperature_warning;  // deci-Celsius, where throttling begins
};

static_assert(sizeof(WddmOpenAdapterFromLuid) == 12, "D3DKMT_OPENADAPTERFROMLUID is 12 bytes");
static_assert(sizeof(WddmCloseAdapter) == 4, "D3DKMT_CLOSEADAPTER is 4 bytes");
static_assert(sizeof(WddmQueryAdapterInfo) == 24, "D3DKMT_QUERYADAPTERINFO is 24 bytes");
static_assert(sizeof(WddmAdapterPerfData) == 64, "D3DKMT_ADAPTER_PERFDATA is 64 bytes");
static_assert(offsetof(WddmAdapterPerfData, fan_rpm) == 48, "FanRPM follows the five 64-bit figures");
static_assert(offsetof(WddmAdapterPerfData, temperature) == 56, "Temperature at 56");
static_assert(sizeof(WddmAdapterPerfDataCaps) == 40, "D3DKMT_ADAPTER_PERFDATACAPS is 40 bytes");
static_assert(offsetof(WddmAdapterPerfDataCaps, temperature_warning) == 32, "TemperatureWarning at 32");

// The program is built for 64-bit Windows alone, where every call has the
// one calling convention: no __stdcall to declare (the sizes above hold
// only there too).
static_assert(sizeof(void*) == 8, "the WDDM declarations are for 64-bit Windows");
extern "C" {
using WddmOpenAdapterFromLuidFn = WddmStatus (*)(WddmOpenAdapterFromLuid* open);
using WddmQueryAdapterInfoFn = WddmStatus (*)(const WddmQueryAdapterInfo* query);
using WddmCloseAdapterFn = WddmStatus (*)(const WddmCloseAdapter* close);
}

// The three entry points; tests hand in fakes of their own.
struct WddmCalls {
    WddmOpenAdapterFromLuidFn open_adapter_from_luid = nullptr;
    WddmQueryAdapterInfoFn query_adapter_info = nullptr;
    WddmCloseAdapterFn close_adapter = nullptr;
};
