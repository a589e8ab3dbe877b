#include "run/card_choice.h"

#include <algorithm>
#include <cstdlib>

#include "console/format.h"
#include "gpu/pci_address.h"
#include "run/bench.h"

namespace {

bool is_index(const std::string& text)
{
    if (text.empty() || text.size() > 4) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool names_several_cards(const std::string& gpu)
{
    return to_lower(trim(gpu)) == "all" || gpu.find(',') != std::string::npos;
}

CardChoice choose_cards(const Bench& bench, const std::string& gpu, bool allow_display)
{
    CardChoice choice;
    const int count = static_cast<int>(bench.devices.size());
    if (to_lower(trim(gpu)) == "all") {
        for (int index = 0; index < count; ++index) {
            if (allow_display || bench.display_state_text(index) == "no")
                choice.indices.push_back(index);
            else
                choice.left_out.push_back(index);
        }
        return choice;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = gpu.find(',', start);
        const std::string wanted = trim(gpu.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const int index = find_gpu(bench.devices, wanted);
        if (index < 0) {
            choice.unmatched = wanted;
            choice.indices.clear();
            return choice;
        }
        if (std::find(choice.indices.begin(), choice.indices.end(), index) == choice.indices.end())
            choice.indices.push_back(index);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(choice.indices.begin(), choice.indices.end());
    return choice;
}

std::string telemetry_summary(const TelemetrySnapshot& snapshot)
{
    if (!snapshot.found) return "unknown";
    std::string text;
    if (snapshot.has_temperature) text = format_text("%u C", static_cast<unsigned>(snapshot.temperature_c));
    if (snapshot.has_fan) {
        if (!text.empty()) text += ", ";
        text += format_text("fan %u%%", static_cast<unsigned>(snapshot.fan_percent));
    }
    return text.empty() ? "unknown" : text;
}

int recommended_gpu(const std::vector<TelemetrySnapshot>& telemetry, int gpu_count)
{
    // Only NVML's display state counts here; the adapter list plays no part.
    for (int i = 0; i < gpu_count && i < static_cast<int>(telemetry.size()); ++i) {
        const TelemetrySnapshot& snapshot = telemetry[static_cast<std::size_t>(i)];
        if (snapshot.found && snapshot.has_display_active && !snapshot.display_active) return i;
    }
    return gpu_count >= 2 ? gpu_count - 1 : 0;
}

int Bench::recommended() const
{
    // Software devices come last, and are never recommended.
    const int count = hardware_count();
    return count == 0 ? -1 : recommended_gpu(telemetry, count);
}

bool display_allows_test(const Bench& bench, int index, bool allow_display, std::string& message)
{
    const std::string state = bench.display_state_text(index);
    if (allow_display || state == "no") return true;
    message = state == "yes" ? format_text("  GPU #%d drives a display - it was not tested.", index)
                             : format_text("  Cannot tell whether GPU #%d drives a display - it was not tested.", index);
    return false;
}

int find_gpu(const std::vector<CudaDevice>& devices, const std::string& wanted)
{
    const int count = static_cast<int>(devices.size());
    if (is_index(wanted)) {
        const int index = std::atoi(wanted.c_str());
        return index < count ? index : -1;
    }
    PciAddress address;
    if (!parse_pci_address(wanted, address)) return -1;
    for (int i = 0; i < count; ++i) {
        PciAddress device_address;
        if (parse_pci_address(devices[static_cast<std::size_t>(i)].pci_bus_id, device_address) &&
            device_address == address) {
            return i;
        }
    }
    return -1;
}
