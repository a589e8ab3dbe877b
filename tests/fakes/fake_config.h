// Settings file of the fake drivers: "key = value" lines, '#' comments.
// The file is named by an environment variable that only the fakes read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Empty when the variable is unset or the file cannot be read.
Settings read_settings(const char* environment_variable);

// Splits at '|' and trims each field.
std::vector<std::string> split_fields(const std::string& text, char separator);
std::uint64_t to_number(const std::string& text);
// A text setting as a driver would report it: "\xHH" is that byte (a line
// break, ESC, '|', '#' or invalid UTF-8 the settings file cannot hold
// otherwise), "\\" a backslash.
std::string unescaped(const std::string& text);

// "fail = <call> <result> [<n>|every]": the call's n-th use (1 when not
// given) returns <result>; "every" fails each use.
struct FailRule {
    std::string call;
    int result = 0;
    std::uint64_t nth = 1;  // 0: every call
};
FailRule parse_fail_rule(const std::string& value);

// Counts the uses of each call and tells which use has to fail.
class CallLog {
public:
    void add_rule(const FailRule& rule) { rules_.push_back(rule); }
    // Result to return instead of doing the call, or 0.
    int enter(const std::string& call);
    const std::map<std::string, std::uint64_t>& counts() const { return counts_; }

private:
    std::vector<FailRule> rules_;
    std::map<std::string, std::uint64_t> counts_;
};

// "temperature_ramp = <start> <degrees per second> [<unix time>]": a card
// that warms steadily from <start> °C at that unix time (the first reading
// of the settings when not given). Both fakes read the same setting and
// tell the temperature by the wall clock, so a fault that needs heat in the
// CUDA fake starts when the NVML fake shows that heat.
struct TemperatureRamp {
    bool given = false;
    double start = 0.0;
    double per_second = 0.0;
    double origin = 0.0;  // unix time
};
TemperatureRamp parse_temperature_ramp(const std::string& value);
// The ramp's temperature now, in whole degrees as NVML gives it.
unsigned int ramp_temperature(const TemperatureRamp& ramp);

// "<key> = <fraction> <from> <to> [<unix time>]": a figure that falls by
// <fraction> of itself, linearly from <from> to <to> seconds after that unix
// time (the first reading of the settings when not given), and stays there.
// The CUDA fake's device_bandwidth_fall slows the device's work so; the
// NVML fake's memory_clock_fall lowers the memory clock it reports.
struct LinearFall {
    bool given = false;
    double fraction = 0.0;
    double from = 0.0;
    double to = 0.0;
    double origin = 0.0;  // unix time
};
LinearFall parse_linear_fall(const std::string& value);
// What is left of the figure now: 1 before the fall, 1 - fraction after it.
double remaining_share(const LinearFall& fall);

// Writes "key=value" lines and the call counts to `path`.
void write_report(const std::string& path, const std::vector<std::pair<std::string, std::uint64_t>>& values,
                  const CallLog& calls);

}  // namespace fake
