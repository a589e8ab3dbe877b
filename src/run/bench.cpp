#include "run/bench.h"

#include "gpu/demo_inventory.h"

Bench::~Bench()
{
    // Reverse order of declaration: lists first, then NVML, then the driver.
    adapters.clear();
    telemetry.clear();
    devices.clear();
    nvml.unload();
    cuda.unload();
}

void Bench::load_demo_inventory()
{
    ::load_demo_inventory(devices, telemetry, adapters);
    routes.assign(devices.size(), CardRoute{});
}

int Bench::display_outputs(int index) const
{
    return ::display_outputs(devices, adapters, index);
}

DisplayState Bench::display_state(int index) const
{
    // A software device is the CPU: it drives no display.
    if (is_software(index)) return DisplayState::None;
    return ::display_state(devices, telemetry, adapters, index);
}

std::string Bench::display_state_text(int index) const
{
    if (is_software(index)) return "no";
    return ::display_state_text(devices, telemetry, adapters, index);
}

void Bench::take_snapshot(int index, TelemetrySnapshot& snapshot) const
{
    const std::size_t i = static_cast<std::size_t>(index);
    if (demo) {
        snapshot = i < telemetry.size() ? telemetry[i] : TelemetrySnapshot{};
        return;
    }
    // A GPU that NVML does not know leaves every flag false.
    nvml.read_snapshot(devices[i].uuid, devices[i].pci_bus_id, snapshot);
    SystemTelemetryNote note;
    if (!snapshot.found) read_system_telemetry(index, snapshot, note);
}

void Bench::unload_for_rescan()
{
    cuda.unload();
    nvml.unload();
    devices.clear();
    routes.clear();
    telemetry.clear();
}

std::vector<int> Bench::secondary_gpus() const
{
    std::vector<int> secondary;
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
        if (display_state(i) == DisplayState::None) secondary.push_back(i);
    }
    return secondary;
}
