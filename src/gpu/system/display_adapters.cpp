#include "gpu/system/display_adapters.h"

#include "console/format.h"
#include "console/outside_text.h"
#include "gpu/pci_address.h"

namespace {

struct VendorName {
    std::uint32_t id;
    const char* name;
};

const VendorName vendor_names[] = {
    {0x1002, "AMD"},    {0x1022, "AMD"},     {0x10DE, "NVIDIA"},    {0x1234, "QEMU"},
    {0x13B5, "ARM"},    {0x1414, "Microsoft"}, {0x15AD, "VMware"},  {0x1AF4, "Red Hat"},
    {0x5143, "Qualcomm"}, {0x8086, "Intel"},
};

enum class Placement { Same, Elsewhere, Unknown };

// Whether the device and the adapter are the same card, judged by where
// they sit; Unknown when one of them does not say.
Placement compare_placement(const CudaDevice& device, const DisplayAdapter& adapter)
{
    if (device.has_luid && adapter.has_luid) return device.luid == adapter.luid ? Placement::Same : Placement::Elsewhere;
    PciAddress device_address;
    PciAddress adapter_address;
    if (parse_pci_address(device.pci_bus_id, device_address) && parse_pci_address(adapter.pci_bus_id, adapter_address)) {
        return device_address == adapter_address ? Placement::Same : Placement::Elsewhere;
    }
    return Placement::Unknown;
}

}  // namespace

std::string DisplayAdapter::vendor_name() const
{
    for (const VendorName& vendor : vendor_names) {
        if (vendor.id == vendor_id) return vendor.name;
    }
    return format_text("0x%04X", vendor_id);
}

bool enumerate_adapters(std::vector<DisplayAdapter>& adapters, std::string& error)
{
    return enumerate_adapters(platform::DisplayAdapterSource(), adapters, error);
}

bool enumerate_adapters(const platform::DisplayAdapterSource& source, std::vector<DisplayAdapter>& adapters,
                        std::string& error)
{
    adapters.clear();
    std::vector<platform::DisplayAdapterInfo> found;
    if (!platform::list_display_adapters(source, found, error)) return false;
    for (const platform::DisplayAdapterInfo& info : found) {
        DisplayAdapter adapter{info};
        adapter.name = outside_text(adapter.name);
        adapter.pci_bus_id = checked_bus_id(adapter.pci_bus_id);
        if (adapter.is_software) adapter.output_count = 0;
        // Without a name from the system, say who made it and which device it is.
        if (adapter.name.empty()) adapter.name = adapter.vendor_name() + format_text(" device 0x%04X", info.device_id);
        adapters.push_back(std::move(adapter));
    }
    return true;
}

std::string normalise_adapter_name(const std::string& name)
{
    std::string text = to_lower(trim(name));
    if (!text.empty() && text.back() == ')') {
        std::size_t open = text.rfind('(');
        if (open != std::string::npos) text = trim(text.substr(0, open));
    }
    std::string collapsed;
    for (char c : text) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return collapsed;
}

bool adapter_names_match(const std::string& a, const std::string& b)
{
    std::string left = normalise_adapter_name(a);
    return !left.empty() && left == normalise_adapter_name(b);
}

std::int32_t display_outputs(const std::vector<CudaDevice>& devices, const std::vector<DisplayAdapter>& adapters,
                             int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return -1;
    const CudaDevice& device = devices[static_cast<std::size_t>(index)];
    // Two cards of one model share a name, so a name is only a last resort.
    const DisplayAdapter* by_name = nullptr;
    for (const DisplayAdapter& adapter : adapters) {
        if (adapter.is_software) continue;
        const Placement placement = compare_placement(device, adapter);
        if (placement == Placement::Same) return adapter.output_count;
        if (placement == Placement::Unknown && by_name == nullptr && adapter_names_match(adapter.name, device.name)) {
            by_name = &adapter;
        }
    }
    return by_name != nullptr ? by_name->output_count : -1;
}

DisplayState display_state(const std::vector<CudaDevice>& devices, const std::vector<TelemetrySnapshot>& telemetry,
                           const std::vector<DisplayAdapter>& adapters, int index)
{
    if (index >= 0 && static_cast<std::size_t>(index) < telemetry.size()) {
        const TelemetrySnapshot& snapshot = telemetry[static_cast<std::size_t>(index)];
        if (snapshot.found && snapshot.has_display_active) {
            return snapshot.display_active ? DisplayState::Driving : DisplayState::None;
        }
    }
    const std::int32_t outputs = display_outputs(devices, adapters, index);
    if (outputs < 0) return DisplayState::Unknown;
    return outputs > 0 ? DisplayState::Driving : DisplayState::None;
}

std::string display_state_text(const std::vector<CudaDevice>& devices, const std::vector<TelemetrySnapshot>& telemetry,
                               const std::vector<DisplayAdapter>& adapters, int index)
{
    switch (display_state(devices, telemetry, adapters, index)) {
    case DisplayState::Driving:
        return "yes";
    case DisplayState::None:
        return "no";
    default:
        return "unknown";
    }
}
