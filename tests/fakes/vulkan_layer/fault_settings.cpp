#include "fault_settings.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

std::uint64_t number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 0);
}

// "A:B:C..." as numbers; false when fewer than `count` are given.
bool numbers(const std::string& text, std::size_t count, std::vector<std::uint64_t>& out)
{
    out.clear();
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ':')) out.push_back(number(part));
    return out.size() >= count;
}

}  // namespace

FaultSettings parse_fault_settings(const std::string& text)
{
    FaultSettings settings;
    std::istringstream words(text);
    std::string word;
    std::vector<std::uint64_t> parts;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
        if (key == "ceiling") {
            settings.ceiling = number(value);
        } else if (key == "time_out") {
            settings.time_out = number(value);
        } else if (key == "lose_after") {
            settings.lose_after = number(value);
        } else if (key == "dead" && numbers(value, 2, parts)) {
            settings.dead.push_back({parts[0], parts[1]});
        } else if (key == "flaky" && numbers(value, 4, parts)) {
            settings.flaky.push_back({static_cast<std::uint32_t>(parts[0] % 32), static_cast<std::uint32_t>(parts[1]),
                                      {parts[2], parts[3]}});
        } else if (key == "stuck") {
            const std::size_t first = value.find(':'), second = value.find(':', first + 1);
            if (second == std::string::npos) continue;
            StuckBit stuck;
            stuck.bit = static_cast<std::uint32_t>(number(value.substr(0, first)) % 32);
            stuck.level = number(value.substr(first + 1, second - first - 1)) != 0;
            stuck.offset = number(value.substr(second + 1));
            settings.stuck.push_back(stuck);
        }
    }
    return settings;
}

FaultSettings fault_settings_from_environment()
{
    const char* text = std::getenv("ORVALEN_VULKAN_FAULTS");
    return parse_fault_settings(text != nullptr ? text : "");
}
