#include "fake_config.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fake {
namespace {

double unix_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string trimmed(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

Settings read_settings(const char* environment_variable)
{
    Settings settings;
    const char* path = std::getenv(environment_variable);
    if (path == nullptr || *path == '\0') return settings;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // The comment is cut before '=' is sought, so "a = 1 # b = 2" yields only a and 1.
        std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        settings.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return settings;
}

std::vector<std::string> split_fields(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        // An empty text gives one empty field, and "x||y" split at '|' gives x, an empty field and
        // y.
        fields.push_back(trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::uint64_t to_number(const std::string& text)
{
    // Base 0 takes 0x3f0 as 1008 and 010 as octal 8; text without a number gives 0.
    return std::strtoull(text.c_str(), nullptr, 0);
}

std::string unescaped(const std::string& text)
{
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '\\') {
            bytes += '\\';
            ++at;
        } else if (text.compare(at, 2, "\\x") == 0 && at + 4 <= text.size()) {
            bytes += static_cast<char>(std::strtoul(text.substr(at + 2, 2).c_str(), nullptr, 16));
            at += 3;
        } else {
            bytes += text[at];
        }
    }
    return bytes;
}

FailRule parse_fail_rule(const std::string& value)
{
    std::istringstream words(value);
    FailRule rule;
    std::string nth;
    words >> rule.call >> rule.result >> nth;
    if (nth == "every") {
        rule.nth = 0;
    } else if (!nth.empty()) {
        rule.nth = to_number(nth);
    }
    return rule;
}

int CallLog::enter(const std::string& call)
{
    // Counted before the rules are tried, so a use that is made to fail still counts.
    std::uint64_t count = ++counts_[call];
    for (const FailRule& rule : rules_) {
        if (rule.call == call && (rule.nth == 0 || rule.nth == count)) return rule.result;
    }
    return 0;
}

void write_report(const std::string& path, const std::vector<std::pair<std::string, std::uint64_t>>& values,
                  const CallLog& calls)
{
    if (path.empty()) return;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return;
    for (const auto& value : values) {
        std::fprintf(file, "%s=%llu\n", value.first.c_str(), static_cast<unsigned long long>(value.second));
    }
    for (const auto& count : calls.counts()) {
        std::fprintf(file, "calls.%s=%llu\n", count.first.c_str(), static_cast<unsigned long long>(count.second));
    }
    std::fclose(file);
}

TemperatureRamp parse_temperature_ramp(const std::string& value)
{
    TemperatureRamp ramp;
    std::istringstream words(value);
    ramp.given = static_cast<bool>(words >> ramp.start >> ramp.per_second);
    // Without a third number the ramp starts now.
    if (!(words >> ramp.origin)) ramp.origin = unix_seconds();
    return ramp;
}

unsigned int ramp_temperature(const TemperatureRamp& ramp)
{
    const double degrees = ramp.start + ramp.per_second * std::max(0.0, unix_seconds() - ramp.origin);
    // Clamped at 0 first, as a negative double has no defined conversion to unsigned.
    return static_cast<unsigned int>(std::max(0.0, std::floor(degrees)));
}

LinearFall parse_linear_fall(const std::string& value)
{
    LinearFall fall;
    std::istringstream words(value);
    fall.given = static_cast<bool>(words >> fall.fraction >> fall.from >> fall.to);
    if (!(words >> fall.origin)) fall.origin = unix_seconds();
    return fall;
}

double remaining_share(const LinearFall& fall)
{
    if (!fall.given) return 1.0;
    const double t = unix_seconds() - fall.origin;
    const double done = fall.to > fall.from ? std::clamp((t - fall.from) / (fall.to - fall.from), 0.0, 1.0)
                                            : (t >= fall.from ? 1.0 : 0.0);
    return 1.0 - fall.fraction * done;
}

}  // namespace fake
