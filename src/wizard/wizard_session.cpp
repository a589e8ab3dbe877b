/*
 * Fills, queries and empties the GPU, telemetry and adapter lists that the wizard's steps share;
 * the display and demo members hand those lists to free functions of the same name.
 */
#include "wizard/wizard_session.h"

#include "gpu/demo_inventory.h"

WizardSession::~WizardSession()
{
    // Reverse order of declaration: lists first, then NVML, then the driver.
    adapters.clear();
    telemetry.clear();
    devices.clear();
    nvml.unload();
    cuda.unload();
}

void WizardSession::load_demo_inventory()
{
    ::load_demo_inventory(devices, telemetry, adapters);
}

int WizardSession::display_outputs(int index) const
{
    return ::display_outputs(devices, adapters, index);
}

DisplayState WizardSession::display_state(int index) const
{
    return ::display_state(devices, telemetry, adapters, index);
}

std::string WizardSession::display_state_text(int index) const
{
    return ::display_state_text(devices, telemetry, adapters, index);
}

// Outside demo mode `index` must be a valid place in `devices`, as it is not checked.
void WizardSession::take_snapshot(int index, TelemetrySnapshot& snapshot)
{
    const std::size_t i = static_cast<std::size_t>(index);
    if (demo) {
        // A negative index becomes huge in the cast, so it too gets the default snapshot.
        snapshot = i < telemetry.size() ? telemetry[i] : TelemetrySnapshot{};
        return;
    }
    // A GPU that NVML does not know leaves every flag false.
    nvml.read_snapshot(devices[i].uuid, devices[i].pci_bus_id, snapshot);
}

// The adapter list keeps its contents here, unlike in the destructor.
void WizardSession::unload_for_rescan()
{
    cuda.unload();
    nvml.unload();
    devices.clear();
    telemetry.clear();
}
