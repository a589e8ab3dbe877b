#include "platform/adapter_enumeration.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string read_first_line(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::string();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// A whole unsigned number: digits only (hexadecimal ones after an optional
// "0x" when base is 16), no sign, no blanks inside, no overflow. Sysfs
// files of broken drivers hold "-1" or junk, which must not become a size.
bool read_number(const fs::path& path, int base, std::uint64_t& value)
{
    const std::string text = read_first_line(path);
    const char* first = text.data();
    const char* end = first + text.size();
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) first += 2;
    std::uint64_t number = 0;
    const std::from_chars_result result = std::from_chars(first, end, number, base);
    if (result.ec != std::errc() || result.ptr != end) return false;
    value = number;
    return true;
}

// The last part of the path a link leads to ("0000:01:00.0" for a card's
// device link, "amdgpu" for its driver link); empty when it leads nowhere.
std::string link_target_name(const fs::path& link)
{
    std::error_code failure;
    const fs::path target = fs::canonical(link, failure);
    return failure ? std::string() : target.filename().string();
}

// "card<N>" with N all digits; -1 for anything else (connectors, render nodes).
long card_number(const std::string& name)
{
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return -1;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
    }
    return std::strtol(name.c_str() + 4, nullptr, 10);
}

unsigned parse_hex4(const std::string& text)
{
    return static_cast<unsigned>(std::strtoul(text.substr(0, 4).c_str(), nullptr, 16));
}

// "<vendor> <device>" from a pci.ids file, or empty when either is unknown.
std::string lookup_pci_name(const std::vector<std::string>& databases, std::uint32_t vendor, std::uint32_t device)
{
    for (const std::string& path : databases) {
        std::ifstream file(path);
        if (!file) continue;
        std::string line;
        std::string vendor_name;
        bool in_vendor = false;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            if (line[0] != '\t') {
                if (in_vendor) break;  // the vendor's device list has ended
                if (line.size() > 6 && line.compare(0, 2, "C ") != 0 && parse_hex4(line) == vendor) {
                    in_vendor = true;
                    vendor_name = line.substr(6);
                }
                continue;
            }
            if (!in_vendor || line.size() < 8 || line[1] == '\t') continue;
            if (parse_hex4(line.substr(1)) == device) return vendor_name + " " + line.substr(7);
        }
        return std::string();  // the first readable database decides
    }
    return std::string();
}

}  // namespace

bool list_display_adapters(const DisplayAdapterSource& source, std::vector<DisplayAdapterInfo>& adapters,
                           std::string& error)
{
    adapters.clear();
    error.clear();
    const fs::path drm = fs::path(source.sysfs_root) / "class" / "drm";
    std::error_code failure;
    if (!fs::is_directory(drm, failure)) {
        error = drm.string() + " could not be read (no DRM display driver is loaded)";
        return false;
    }

    std::vector<std::pair<long, std::string>> cards;
    std::vector<std::string> entries;
    for (fs::directory_iterator it(drm, failure), end; !failure && it != end; it.increment(failure)) {
        std::string name = it->path().filename().string();
        entries.push_back(name);
        // A card is a folder (or a link to one); a stray file or a link that
        // loops or leads nowhere is not.
        std::error_code not_a_folder;
        long number = card_number(name);
        if (number >= 0 && it->is_directory(not_a_folder)) cards.emplace_back(number, name);
    }
    if (failure) {
        error = drm.string() + " could not be read (" + failure.message() + ")";
        return false;
    }
    std::sort(cards.begin(), cards.end());

    for (const auto& card : cards) {
        const fs::path device = drm / card.second / "device";
        DisplayAdapterInfo info;
        std::uint64_t number = 0;
        if (read_number(device / "vendor", 16, number) && number <= UINT32_MAX) {
            info.vendor_id = static_cast<std::uint32_t>(number);
        }
        if (read_number(device / "device", 16, number) && number <= UINT32_MAX) {
            info.device_id = static_cast<std::uint32_t>(number);
        }
        if (read_number(device / "mem_info_vram_total", 10, number)) info.dedicated_video_memory = number;
        if (info.vendor_id != 0) {
            info.name = lookup_pci_name(source.pci_id_databases, info.vendor_id, info.device_id);
        } else {
            // Not a PCI card (a virtual or platform display): its driver names it.
            info.name = link_target_name(device / "driver");
            if (info.name.empty()) info.name = card.second;
        }
        info.pci_bus_id = link_target_name(device);

        const std::string prefix = card.second + "-";
        for (const std::string& entry : entries) {
            if (entry.compare(0, prefix.size(), prefix) != 0) continue;
            if (read_first_line(drm / entry / "status") == "connected") ++info.output_count;
        }
        adapters.push_back(std::move(info));
    }
    return true;
}

}  // namespace platform
