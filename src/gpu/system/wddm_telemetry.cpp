#include "gpu/system/wddm_telemetry.h"

#include <algorithm>
#include <cstring>

#include "console/format.h"
#include "platform/dynamic_library.h"

namespace {

void name_missing(std::string& missing, bool read, const char* figure)
{
    if (read) return;
    if (!missing.empty()) missing += ", ";
    missing += figure;
}

std::uint32_t megahertz(std::uint64_t hertz)
{
    return static_cast<std::uint32_t>((hertz + 500000) / 1000000);
}

// Opens the adapter on construction and closes it on every way out.
class OpenAdapter {
public:
    OpenAdapter(const WddmCalls& calls, std::uint64_t luid) : calls_(calls)
    {
        WddmOpenAdapterFromLuid open{};
        open.adapter_luid.low_part = static_cast<std::uint32_t>(luid);
        open.adapter_luid.high_part = static_cast<std::int32_t>(static_cast<std::uint32_t>(luid >> 32));
        status_ = calls_.open_adapter_from_luid(&open);
        if (status_ == wddm_success) handle_ = open.adapter;
    }
    ~OpenAdapter()
    {
        if (status_ != wddm_success) return;
        const WddmCloseAdapter close{handle_};
        calls_.close_adapter(&close);
    }
    OpenAdapter(const OpenAdapter&) = delete;
    OpenAdapter& operator=(const OpenAdapter&) = delete;

    WddmStatus status() const { return status_; }

    template <typename Record>
    WddmStatus query(std::uint32_t type, Record& record) const
    {
        std::memset(&record, 0, sizeof record);
        const WddmQueryAdapterInfo query{handle_, type, &record, static_cast<std::uint32_t>(sizeof record)};
        return calls_.query_adapter_info(&query);
    }

private:
    const WddmCalls& calls_;
    WddmStatus status_ = -1;
    WddmHandle handle_ = 0;
};

std::string status_text(const char* what, WddmStatus status)
{
    return std::string(what) + " (status " + format_hex32(static_cast<std::uint32_t>(status)) + ")";
}

}  // namespace

void decode_adapter_perf_data(const WddmAdapterPerfData& data, const WddmAdapterPerfDataCaps* caps,
                              TelemetrySnapshot& snapshot, std::string& missing)
{
    missing.clear();
    snapshot.has_temperature = data.temperature > 0;
    snapshot.temperature_c = (data.temperature + 5) / 10;
    snapshot.has_memory_clock = data.memory_frequency > 0;
    snapshot.memory_clock_mhz = megahertz(data.memory_frequency);
    snapshot.has_memory_clock_max = data.max_memory_frequency > 0;
    snapshot.memory_clock_max_mhz = megahertz(data.max_memory_frequency);
    snapshot.has_power_share = data.power > 0;
    snapshot.power_share_permille = data.power;
    // RPM alone says nothing of how hard the fan works; with its top speed
    // it is the share the other sources give.
    const std::uint32_t top_rpm = caps != nullptr ? caps->max_fan_rpm : 0;
    snapshot.has_fan = top_rpm > 0;
    if (snapshot.has_fan) snapshot.fan_percent = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(100, (static_cast<std::uint64_t>(data.fan_rpm) * 100 + top_rpm / 2) / top_rpm));
    snapshot.found = snapshot.has_temperature || snapshot.has_memory_clock || snapshot.has_power_share ||
                     snapshot.has_fan;
    name_missing(missing, snapshot.has_temperature, "temperature");
    name_missing(missing, snapshot.has_power_share, "power");
    name_missing(missing, snapshot.has_fan, "fan");
    name_missing(missing, snapshot.has_memory_clock, "memory clock");
}

WddmTelemetry::~WddmTelemetry()
{
    platform::close_library(module_);
}

bool WddmTelemetry::ready() const
{
    return calls_.open_adapter_from_luid != nullptr && calls_.query_adapter_info != nullptr &&
           calls_.close_adapter != nullptr;
}

bool WddmTelemetry::load(std::string& error)
{
    if (ready()) return true;
    if (module_ == nullptr) module_ = platform::open_system_library("gdi32.dll");
    if (module_ == nullptr) {
        load_error_ = error = "gdi32.dll could not be loaded";
        return false;
    }
    const char* const names[] = {"D3DKMTOpenAdapterFromLuid", "D3DKMTQueryAdapterInfo", "D3DKMTCloseAdapter"};
    void* found[3] = {};
    for (int i = 0; i < 3; ++i) {
        found[i] = platform::find_symbol(module_, names[i]);
        if (found[i] != nullptr) continue;
        load_error_ = error = std::string("gdi32.dll does not export ") + names[i];
        return false;
    }
    calls_.open_adapter_from_luid = reinterpret_cast<WddmOpenAdapterFromLuidFn>(found[0]);
    calls_.query_adapter_info = reinterpret_cast<WddmQueryAdapterInfoFn>(found[1]);
    calls_.close_adapter = reinterpret_cast<WddmCloseAdapterFn>(found[2]);
    return true;
}

bool WddmTelemetry::read_snapshot(std::uint64_t luid, TelemetrySnapshot& snapshot, std::string& missing,
                                  std::string& error) const
{
    snapshot = TelemetrySnapshot{};
    missing.clear();
    if (!ready()) {
        error = load_error_.empty() ? "gdi32.dll's adapter calls are not loaded" : load_error_;
        return false;
    }
    const OpenAdapter adapter(calls_, luid);
    if (adapter.status() != wddm_success) {
        error = status_text("no adapter opens by the card's LUID", adapter.status());
        return false;
    }
    WddmAdapterPerfData data;
    const WddmStatus status = adapter.query(wddm_query_adapter_perf_data, data);
    if (status != wddm_success) {
        error = status_text("the adapter gives no performance data (Windows 10 1803 and later do)", status);
        return false;
    }
    WddmAdapterPerfDataCaps caps;
    const bool has_caps = adapter.query(wddm_query_adapter_perf_data_caps, caps) == wddm_success;
    decode_adapter_perf_data(data, has_caps ? &caps : nullptr, snapshot, missing);
    if (!snapshot.found) {
        snapshot = TelemetrySnapshot{};
        error = "the adapter's performance data holds no figure";
        return false;
    }
    return true;
}
