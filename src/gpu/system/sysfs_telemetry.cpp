#include "gpu/system/sysfs_telemetry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool read_number(const fs::path& file, std::uint64_t& value)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// The first hwmon folder of the device; empty when it has none.
fs::path hwmon_of(const fs::path& device)
{
    std::error_code error;
    fs::path first;
    for (const fs::directory_entry& entry : fs::directory_iterator(device / "hwmon", error)) {
        if (first.empty() || entry.path() < first) first = entry.path();
    }
    return first;
}

// pp_dpm_mclk lists the levels, the current one marked: "1: 1000Mhz *".
bool read_current_level(const fs::path& file, std::uint32_t& mhz)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.find('*') == std::string::npos) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        mhz = static_cast<std::uint32_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
        return mhz > 0;
    }
    return false;
}

// ras/umc_err_count: "ue: 0" and "ce: 3", the memory controller's counts.
bool read_ras_counts(const fs::path& file, MemoryHealth& health)
{
    std::ifstream in(file);
    for (std::string key; in >> key;) {
        std::uint64_t value = 0;
        if (!(in >> value)) return false;
        HealthFigure& figure = key == "ue:" ? health.ecc_lifetime_uncorrected : health.ecc_lifetime_corrected;
        if (key == "ue:" || key == "ce:") figure = HealthFigure{true, value};
    }
    return health.ecc_lifetime_corrected.read || health.ecc_lifetime_uncorrected.read;
}

// ras/gpu_vram_bad_pages: a line per retired page, "R" once retired, "P"
// while pending.
bool read_bad_pages(const fs::path& file, MemoryHealth& health)
{
    std::ifstream in(file);
    if (!in) return false;
    std::uint64_t retired = 0, pending = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t last = line.find_last_not_of(" \t\r");
        if (last == std::string::npos) continue;
        retired += line[last] == 'R' ? 1 : 0;
        pending += line[last] == 'P' ? 1 : 0;
    }
    health.retired_double_bit = HealthFigure{true, retired};
    health.retirement_pending = HealthFigure{true, pending > 0 ? 1u : 0u};
    return true;
}

void read_hwmon(const fs::path& hwmon, TelemetrySnapshot& snapshot)
{
    std::uint64_t value = 0;
    if (read_number(hwmon / "temp1_input", value)) {
        snapshot.has_temperature = true;
        snapshot.temperature_c = static_cast<std::uint32_t>(value / 1000);
    }
    if (read_number(hwmon / "power1_average", value) || read_number(hwmon / "power1_input", value)) {
        snapshot.has_power = true;
        snapshot.power_mw = static_cast<std::uint32_t>(value / 1000);
    }
    if (read_number(hwmon / "pwm1", value)) {
        snapshot.has_fan = true;
        snapshot.fan_percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 255) * 100 / 255);
    }
}

std::string missing_figures(const TelemetrySnapshot& snapshot, bool ecc)
{
    const std::pair<bool, const char*> figures[] = {{snapshot.has_temperature, "temperature"},
                                                    {snapshot.has_power, "power"},
                                                    {snapshot.has_fan, "fan"},
                                                    {snapshot.has_memory_clock, "memory clock"},
                                                    {ecc, "ECC counts"}};
    std::string missing;
    for (const auto& figure : figures) {
        if (figure.first) continue;
        if (!missing.empty()) missing += ", ";
        missing += figure.second;
    }
    return missing;
}

}  // namespace

bool read_sysfs_telemetry(const std::string& sysfs_root, const std::string& bus_id, TelemetrySnapshot& snapshot,
                          SysfsReading& reading)
{
    snapshot = TelemetrySnapshot{};
    reading = SysfsReading{};
    if (bus_id.empty()) return false;
    const fs::path device = fs::path(sysfs_root) / "bus" / "pci" / "devices" / bus_id;
    const fs::path hwmon = hwmon_of(device);
    if (!hwmon.empty()) read_hwmon(hwmon, snapshot);
    if (read_current_level(device / "pp_dpm_mclk", snapshot.memory_clock_mhz)) snapshot.has_memory_clock = true;
    const bool ecc = read_ras_counts(device / "ras" / "umc_err_count", snapshot.memory_health);
    const bool bad_pages = read_bad_pages(device / "ras" / "gpu_vram_bad_pages", snapshot.memory_health);
    const bool vram = read_number(device / "mem_info_vram_total", reading.vram_total) &&
                      read_number(device / "mem_info_vram_used", reading.vram_used);
    snapshot.found = snapshot.has_temperature || snapshot.has_power || snapshot.has_fan ||
                     snapshot.has_memory_clock || ecc || bad_pages || vram;
    reading.missing = missing_figures(snapshot, ecc);
    return snapshot.found;
}
