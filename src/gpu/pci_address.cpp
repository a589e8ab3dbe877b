#include "gpu/pci_address.h"

#include <cctype>
#include <vector>

#include "console/format.h"

namespace {

// One hexadecimal field of 1 to `max_digits` digits.
bool hex_field(const std::string& text, std::size_t max_digits, std::uint32_t& value)
{
    if (text.empty() || text.size() > max_digits) return false;
    value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        // Cannot overflow: callers allow at most 8 digits, which fill 32 bits exactly.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

}  // namespace

bool parse_pci_address(const std::string& text, PciAddress& address)
{
    const std::string trimmed = trim(text);
    const std::size_t dot = trimmed.rfind('.');
    if (dot == std::string::npos) return false;
    std::vector<std::string> fields;
    std::size_t start = 0;
    // When no colon is left, find() returns npos, which is larger than any position, so the loop
    // ends.
    for (std::size_t colon; (colon = trimmed.find(':', start)) < dot; start = colon + 1)
        fields.push_back(trimmed.substr(start, colon - start));
    fields.push_back(trimmed.substr(start, dot - start));
    if (fields.size() != 2 && fields.size() != 3) return false;

    PciAddress parsed;
    const bool has_domain = fields.size() == 3;
    if (has_domain && !hex_field(fields[0], 8, parsed.domain)) return false;
    if (!hex_field(fields[has_domain ? 1 : 0], 2, parsed.bus) || !hex_field(fields.back(), 2, parsed.device) ||
        !hex_field(trimmed.substr(dot + 1), 1, parsed.function)) {
        return false;
    }
    // Two digits could reach FF and one digit F, but PCI has 32 devices per bus and 8 functions
    // per device.
    if (parsed.device > 0x1F || parsed.function > 7) return false;
    address = parsed;
    return true;
}

std::string checked_bus_id(const std::string& text)
{
    PciAddress address;
    return parse_pci_address(text, address) ? trim(text) : std::string();
}

std::string normalise_bus_id(const std::string& bus_id)
{
    std::string text = to_lower(trim(bus_id));
    std::size_t colon = text.find(':');
    if (text.empty() || colon == std::string::npos) return text;
    std::string domain = text.substr(0, colon);
    std::size_t first = domain.find_first_not_of('0');
    domain = first == std::string::npos ? "0" : domain.substr(first);
    return domain + text.substr(colon);
}

bool same_bus_id(const std::string& first, const std::string& second)
{
    const std::string wanted = normalise_bus_id(first);
    return !wanted.empty() && wanted == normalise_bus_id(second);
}
