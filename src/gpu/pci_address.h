// PCI addresses as the driver, NVML and the user write them.
#pragma once

#include <cstdint>
#include <string>

// [domain:]bus:device.function in hexadecimal, the domain of any width
// (CUDA writes four digits, NVML eight).
struct PciAddress {
    std::uint32_t domain = 0;
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;
    bool operator==(const PciAddress& other) const
    {
        return domain == other.domain && bus == other.bus && device == other.device && function == other.function;
    }
};

// False for anything that is not such an address.
bool parse_pci_address(const std::string& text, PciAddress& address);
// A bus id a driver or the system reports, as it wrote it (trimmed) when it
// has that form, else empty: it names files and the result line's device,
// so anything else counts as no bus id.
std::string checked_bus_id(const std::string& text);

// Comparison form of a PCI bus id: trimmed, lower case, domain without
// leading zeros, so 0000:01:00.0 and 00000000:01:00.0 become 0:01:00.0.
std::string normalise_bus_id(const std::string& bus_id);
// True when both name the same PCI location; an empty bus id names none.
bool same_bus_id(const std::string& first, const std::string& second);
