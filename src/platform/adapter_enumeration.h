// The system's display adapters and the monitors each one drives.
// Windows asks DXGI; Linux reads the DRM class in sysfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DisplayAdapterInfo {
    std::string name;  // UTF-8; empty when the system gives none
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint64_t dedicated_video_memory = 0;
    std::uint64_t dedicated_system_memory = 0;
    std::uint64_t shared_system_memory = 0;
    bool is_software = false;
    std::int32_t output_count = 0;  // monitors; 0 for a software adapter
    // Where the adapter sits, when the system says. Linux: the bus address
    // its device link leads to (0000:01:00.0 for a PCI card). Windows: the
    // adapter's locally unique id, low part in the low 32 bits.
    std::string pci_bus_id;
    std::uint64_t luid = 0;
    bool has_luid = false;
};

// Where Linux looks; Windows ignores it. Tests point it at a fixture tree.
struct DisplayAdapterSource {
    std::string sysfs_root = "/sys";
    // PCI id databases, the first readable one is used for names.
    std::vector<std::string> pci_id_databases = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

// Replaces `adapters` with the system's adapters in the system's order.
bool list_display_adapters(const DisplayAdapterSource& source, std::vector<DisplayAdapterInfo>& adapters,
                           std::string& error);

}  // namespace platform
