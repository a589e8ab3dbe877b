#include "fault_settings.h"

#include <cstdlib>
#include <sstream>

namespace {

std::uint64_t number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 0);
}

}  // namespace

FaultSettings parse_fault_settings(const std::string& text)
{
    FaultSettings settings;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
        if (key == "ceiling") {
            settings.ceiling = number(value);
        } else if (key == "lose_after") {
            settings.lose_after = number(value);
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
