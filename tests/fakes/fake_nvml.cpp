// A stand-in for NVIDIA's management library: devices and their readings
// from a settings file. Exports follow NVIDIA's NVML reference.
//
// Settings (file named by ORVALEN_FAKE_NVML_CONFIG):
//   driver_version = 550.54.14            absent: the query fails
//   device = <name> | <bus id, 00000000:01:00.0 form>
//   then, for that device, any of: temperature, fan, sm_clock, memory_clock,
//   power, power_limit, pcie_generation, pcie_width, display_active,
//   ecc_corrected, ecc_uncorrected, utilization_gpu, utilization_memory,
//   clock_event_reasons (the throttle bit mask), temperature_ramp (see
//   fake_config.h; it replaces temperature), memory_clock_fall (see
//   fake_config.h; it lowers memory_clock over time),
//   and the memory health of a card with ECC: retired_pages_single_bit,
//   retired_pages_double_bit, retired_pages_pending, ecc_aggregate_corrected,
//   ecc_aggregate_uncorrected, and remapped_rows_corrected,
//   remapped_rows_uncorrected, remapped_rows_pending, remapped_rows_failure
//   (the four together). A reading not given is "not supported". A reading
//   may be a list, "0, 0, 2": each look at it takes the next value and the
//   last one stays, so a figure can change while a program runs.
//   What identifies the card, texts: uuid (GPU-...), serial, vbios,
//   part_number (these, the device's name and bus id may hold \xHH bytes,
//   see fake::unescaped); and mig_mode (1: MIG on, CUDA lists its instances) and
//   virtualization_mode (2: a virtual GPU), numbers. Not given: not supported.
//   fail = <call> <result> [<n>|every]    e.g. nvmlInit 999
//   lost_marker = <path>                  once the fake CUDA driver (same
//                                         setting) has lost a GPU, calls on
//                                         it, its handle by index included,
//                                         answer NVML_ERROR_GPU_IS_LOST
//   report = <path>                       written at unload
//
// Build switches: FAKE_NVML_INIT_V2, FAKE_NVML_BUS_LOOKUP, FAKE_NVML_PCI_V3,
// FAKE_NVML_PCI_V2, FAKE_NVML_SHUTDOWN, FAKE_NVML_CLOCKS_EVENT_NAME.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_config.h"

typedef int nvmlReturn_t;

// NVML may be called from several threads at once, as the real one allows:
// the call counts and the readings' places are kept under this lock.
std::mutex fake_nvml_lock;

struct nvmlDevice_st {
    std::string name;
    std::string bus_id;
    std::map<std::string, std::vector<std::uint64_t>> readings;
    std::map<std::string, std::size_t> looks;
    std::map<std::string, std::string> texts;
    fake::TemperatureRamp ramp;
    fake::LinearFall memory_clock_fall;

    // The reading's next value; false when it is not given.
    bool next(const std::string& key, std::uint64_t& value)
    {
        // The mutex is not recursive: next() must be called after enter() has returned and
        // released it, not from code that still holds it.
        std::lock_guard<std::mutex> guard(fake_nvml_lock);
        auto it = readings.find(key);
        if (it == readings.end() || it->second.empty()) return false;
        std::size_t& look = looks[key];
        // The count may run past the list, and min holds the index at the last element. With the
        // values 0, 0, 2 the counts 0, 1, 2, 3 pick the indexes 0, 1, 2, 2 and so give 0, 0, 2, 2.
        value = it->second[std::min(look, it->second.size() - 1)];
        ++look;
        return true;
    }
};
typedef nvmlDevice_st* nvmlDevice_t;

struct nvmlUtilization_t {
    unsigned int gpu;
    unsigned int memory;
};

// The PCI information record as NVML lays it out since _v2.
struct nvmlPciInfo_t {
    // Room for 15 characters and the terminator. The 16 characters of 00000000:01:00.0 would be
    // cut, which is why legacy_bus_id shortens the domain first.
    char busIdLegacy[16];
    unsigned int domain;
    unsigned int bus;
    unsigned int device;
    unsigned int pciDeviceId;
    unsigned int pciSubSystemId;
    // Takes the full form with the eight-digit domain, 17 bytes with its terminator.
    char busId[32];
};

// The oldest layout, for the plain export.
struct nvmlPciInfoLegacy_t {
    char busId[16];
    unsigned int domain;
    unsigned int bus;
    unsigned int device;
    unsigned int pciDeviceId;
    unsigned int pciSubSystemId;
    // Never filled with data, but part of the size: the record has 16 + 5 * 4 + 4 * 4 = 52 bytes
    // with four-byte integers, against 68 for nvmlPciInfo_t.
    unsigned int reserved[4];
};

namespace {

// The numbers are NVML's own and cross the library boundary, so they must not be renumbered.
// Success has to stay 0, because callers of enter() treat any nonzero result as a reason to
// return.
enum : nvmlReturn_t {
    success = 0,
    uninitialized = 1,
    invalid_argument = 2,
    not_supported = 3,
    insufficient_size = 7,
    not_found = 6,
    gpu_is_lost = 15,
};

struct Library {
    std::vector<nvmlDevice_st> devices;
    bool has_driver_version = false;
    std::string driver_version;
    std::string report;
    std::string lost_marker;
    fake::CallLog calls;
    // Successful inits minus successful shutdowns. While it is 0, enter() turns away every call
    // that needs an initialised library.
    int initialised = 0;

    Library()
    {
        for (const auto& setting : fake::read_settings("ORVALEN_FAKE_NVML_CONFIG")) {
            const std::string& key = setting.first;
            const std::string& value = setting.second;
            if (key == "device") {
                std::vector<std::string> fields = fake::split_fields(value, '|');
                fields.resize(2);
                devices.push_back(nvmlDevice_st{fake::unescaped(fields[0]), fake::unescaped(fields[1]), {}, {}, {}, {}, {}});
            } else if (!devices.empty() &&
                       (key == "uuid" || key == "serial" || key == "vbios" || key == "part_number")) {
                devices.back().texts[key] = fake::unescaped(value);
            } else if (key == "driver_version") {
                has_driver_version = true;
                driver_version = value;
            } else if (key == "fail") {
                calls.add_rule(fake::parse_fail_rule(value));
            } else if (key == "report") {
                report = value;
            } else if (key == "lost_marker") {
                lost_marker = value;
            } else if (key == "memory_clock_fall" && !devices.empty()) {
                devices.back().memory_clock_fall = fake::parse_linear_fall(value);
            } else if (key == "temperature_ramp" && !devices.empty()) {
                devices.back().ramp = fake::parse_temperature_ramp(value);
            } else if (!devices.empty()) {
                std::vector<std::uint64_t>& values = devices.back().readings[key];
                values.clear();
                for (const std::string& field : fake::split_fields(value, ',')) values.push_back(fake::to_number(field));
            }
        }
    }

    ~Library()
    {
        // A count other than 0 here means that the program left inits without a matching shutdown,
        // which a test can check.
        fake::write_report(report, {{"initialised", static_cast<std::uint64_t>(initialised)}}, calls);
    }
};

// Being a global, it is built when the shared library is loaded and destroyed when it is unloaded.
// The environment variable must therefore be set before the load, and the report appears after the
// unload.
Library library;

// The gate that the exports pass through first, nvmlErrorString apart. It logs the call, applies
// the fail rules and then checks for initialisation, so a rule can force a result even before
// nvmlInit. The lock is released on return, which lets next() take it afterwards.
nvmlReturn_t enter(const char* call, bool needs_init = true)
{
    std::lock_guard<std::mutex> guard(fake_nvml_lock);
    int forced = library.calls.enter(call);
    // Handed on as it is, so a rule may use a number that the enum does not have, such as 999.
    if (forced != 0) return forced;
    if (needs_init && library.initialised == 0) return uninitialized;
    return success;
}

bool valid(nvmlDevice_t device)
{
    for (const nvmlDevice_st& entry : library.devices) {
        // Compares addresses without reading through the handle, so a null or foreign pointer is
        // answered with false instead of being dereferenced. Code that uses device-> has to come
        // after this check.
        if (&entry == device) return true;
    }
    return false;
}

nvmlReturn_t copy_text(char* out, unsigned int length, const std::string& text)
{
    if (out == nullptr) return invalid_argument;
    // The length includes the terminator: "550.54.14" has 9 characters and needs a length of 10. A
    // buffer that is too small is left untouched.
    if (text.size() + 1 > length) return insufficient_size;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return success;
}

// Domain without leading zeros, lower case: how NVML compares bus ids.
std::string comparable(const std::string& bus_id)
{
    std::string text;
    for (char c : bus_id) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) return text;
    std::size_t first = text.find_first_not_of('0');
    // The domain is all zeros, and one zero is kept: 00000000:01:00.0 and 0000:01:00.0 both become
    // 0:01:00.0. Otherwise 00000001:0A:00.0 becomes 1:0a:00.0.
    if (first >= colon) return "0" + text.substr(colon);
    return text.substr(first);
}

// The bus id with a four-digit domain, as the legacy field holds it.
std::string legacy_bus_id(const std::string& bus_id)
{
    std::size_t colon = bus_id.find(':');
    if (colon == std::string::npos || colon <= 4) return bus_id;
    // Keeps the last four digits of the domain: in 00000000:01:00.0 the colon is at 8, so the copy
    // starts at 4 and gives 0000:01:00.0.
    return bus_id.substr(colon - 4);
}

// The UUID's hex digits in lower case, without prefix and dashes.
std::string uuid_digits(const std::string& uuid)
{
    std::string digits;
    // rfind with position 0 tests for the prefix alone, and the loop then starts behind it:
    // GPU-12AB-34 gives 12ab34.
    for (std::size_t i = uuid.rfind("GPU-", 0) == 0 ? 4 : 0; i < uuid.size(); ++i) {
        if (uuid[i] != '-') digits += static_cast<char>(std::tolower(static_cast<unsigned char>(uuid[i])));
    }
    return digits;
}

// A GPU is lost once the fake CUDA driver has written it into the marker
// file that both fakes are given: the card with the marker's UUID where
// both know one (NVML may place the card at another bus id than CUDA),
// else the card at the marker's bus id.
bool lost(nvmlDevice_t device)
{
    if (library.lost_marker.empty()) return false;
    // The file is opened afresh on each call, so a card counts as lost from the first call after
    // the marker appears. No file means that no card is lost yet. The device must have passed
    // valid(), as its members are read below.
    std::FILE* marker = std::fopen(library.lost_marker.c_str(), "r");
    if (marker == nullptr) return false;
    char text[128] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, marker);
    std::fclose(marker);
    const std::string written(text, length);
    // The marker's first line is the bus id, and what follows the newline is the UUID. That part
    // is compared whole, so it must be lower-case digits without dashes and without a newline at
    // the end.
    const std::size_t newline = written.find('\n');
    const auto uuid = device->texts.find("uuid");
    if (newline != std::string::npos && uuid != device->texts.end())
        return written.substr(newline + 1) == uuid_digits(uuid->second);
    // Without a newline substr takes the whole text, so a marker holding just a bus id works too.
    return comparable(written.substr(0, newline)) == comparable(device->bus_id);
}

// Common path of the single-value queries. The value is taken last, so a call that is forced to
// fail, has a bad argument or hits a lost card does not use up an entry of a list.
nvmlReturn_t reading(nvmlDevice_t device, const char* call, const char* key, std::uint64_t* out)
{
    if (nvmlReturn_t forced = enter(call)) return forced;
    if (!valid(device) || out == nullptr) return invalid_argument;
    if (lost(device)) return gpu_is_lost;
    return device->next(key, *out) ? success : not_supported;
}

nvmlReturn_t reading32(nvmlDevice_t device, const char* call, const char* key, unsigned int* out)
{
    // Checked before reading() runs, so a call with a null pointer is not logged here.
    if (out == nullptr) return invalid_argument;
    std::uint64_t value = 0;
    nvmlReturn_t result = reading(device, call, key, &value);
    // The caller's variable changes on success alone, and gets the low 32 bits of the value.
    if (result == success) *out = static_cast<unsigned int>(value);
    return result;
}

nvmlReturn_t init()
{
    // Passing false is essential: with the usual check the first init would be refused as
    // uninitialised, and the count could not leave 0.
    if (nvmlReturn_t forced = enter("nvmlInit", false)) return forced;
    // Inits nest: after two of them, one shutdown still leaves the library usable.
    ++library.initialised;
    return success;
}

nvmlReturn_t device_count(unsigned int* count)
{
    // Lost cards stay in the count, so the indexes of the others do not shift.
    if (nvmlReturn_t forced = enter("nvmlDeviceGetCount")) return forced;
    if (count == nullptr) return invalid_argument;
    *count = static_cast<unsigned int>(library.devices.size());
    return success;
}

nvmlReturn_t handle_by_index(unsigned int index, nvmlDevice_t* device)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetHandleByIndex")) return forced;
    if (device == nullptr || index >= library.devices.size()) return invalid_argument;
    if (lost(&library.devices[index])) return gpu_is_lost;
    *device = &library.devices[index];
    return success;
}

// Called from the exports under FAKE_NVML_BUS_LOOKUP; the attribute keeps builds without that
// switch free of an unused-function warning.
[[maybe_unused]] nvmlReturn_t handle_by_bus_id(const char* bus_id, nvmlDevice_t* device)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetHandleByPciBusId")) return forced;
    if (bus_id == nullptr || device == nullptr) return invalid_argument;
    for (nvmlDevice_st& entry : library.devices) {
        // Both sides are normalised, so a caller's 0000:01:00.0 finds a card listed as
        // 00000000:01:00.0. If two cards share an id, the first one listed wins.
        if (comparable(entry.bus_id) == comparable(bus_id)) {
            // A lost card that matches is reported as lost, not as not_found.
            if (lost(&entry)) return gpu_is_lost;
            *device = &entry;
            return success;
        }
    }
    return not_found;
}

[[maybe_unused]] nvmlReturn_t pci_info(nvmlDevice_t device, nvmlPciInfo_t* info)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetPciInfo")) return forced;
    if (!valid(device) || info == nullptr) return invalid_argument;
    if (lost(device)) return gpu_is_lost;
    // Just the two bus id texts are filled in afterwards; the numeric fields, domain and bus
    // included, stay 0.
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->busIdLegacy, sizeof info->busIdLegacy, "%s", legacy_bus_id(device->bus_id).c_str());
    std::snprintf(info->busId, sizeof info->busId, "%s", device->bus_id.c_str());
    return success;
}

nvmlReturn_t device_text(nvmlDevice_t device, const char* call, const char* key, char* out, unsigned int length)
{
    if (nvmlReturn_t forced = enter(call)) return forced;
    if (!valid(device)) return invalid_argument;
    auto it = device->texts.find(key);
    // A text missing from the settings is "not supported", which a caller can tell from a text
    // that is given but does not fit its buffer.
    if (it == device->texts.end()) return not_supported;
    return copy_text(out, length, it->second);
}

}  // namespace

extern "C" {

#if FAKE_NVML_INIT_V2
// Both init names share init() and the logged name nvmlInit, so one fail rule covers whichever the
// program calls.
FAKE_EXPORT nvmlReturn_t nvmlInit_v2() { return init(); }
#endif
FAKE_EXPORT nvmlReturn_t nvmlInit() { return init(); }

#if FAKE_NVML_SHUTDOWN
FAKE_EXPORT nvmlReturn_t nvmlShutdown()
{
    // With the count at 0 this returns uninitialized, which keeps surplus shutdowns from taking
    // the count below zero.
    if (nvmlReturn_t forced = enter("nvmlShutdown")) return forced;
    --library.initialised;
    return success;
}
#endif

FAKE_EXPORT const char* nvmlErrorString(nvmlReturn_t result)
{
    // Skips enter(), so it works before init and is not logged. The texts are literals, which the
    // caller must not free.
    return result == success ? "Success" : "Unknown Error";
}

FAKE_EXPORT nvmlReturn_t nvmlSystemGetDriverVersion(char* version, unsigned int length)
{
    if (nvmlReturn_t forced = enter("nvmlSystemGetDriverVersion")) return forced;
    if (!library.has_driver_version) return not_supported;
    return copy_text(version, length, library.driver_version);
}

// The versioned and plain names below lead to the same function and are logged under the plain
// name, so fail rules and reports do not depend on which one was resolved.
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* count) { return device_count(count); }
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetCount(unsigned int* count) { return device_count(count); }
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvmlDevice_t* device)
{
    return handle_by_index(index, device);
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetHandleByIndex(unsigned int index, nvmlDevice_t* device)
{
    return handle_by_index(index, device);
}

#if FAKE_NVML_BUS_LOOKUP
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetHandleByPciBusId_v2(const char* bus_id, nvmlDevice_t* device)
{
    return handle_by_bus_id(bus_id, device);
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetHandleByPciBusId(const char* bus_id, nvmlDevice_t* device)
{
    return handle_by_bus_id(bus_id, device);
}
#endif

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetName(nvmlDevice_t device, char* name, unsigned int length)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetName")) return forced;
    if (!valid(device)) return invalid_argument;
    if (lost(device)) return gpu_is_lost;
    return copy_text(name, length, device->name);
}

#if FAKE_NVML_PCI_V3
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetPciInfo_v3(nvmlDevice_t device, nvmlPciInfo_t* info) { return pci_info(device, info); }
#endif
#if FAKE_NVML_PCI_V2
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetPciInfo_v2(nvmlDevice_t device, nvmlPciInfo_t* info) { return pci_info(device, info); }
#endif
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetPciInfo(nvmlDevice_t device, nvmlPciInfoLegacy_t* info)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetPciInfo")) return forced;
    if (!valid(device) || info == nullptr) return invalid_argument;
    if (lost(device)) return gpu_is_lost;
    // The caller's record is the shorter legacy one. Clearing it with the size of nvmlPciInfo_t
    // would write 16 bytes past its end.
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->busId, sizeof info->busId, "%s", legacy_bus_id(device->bus_id).c_str());
    return success;
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetTemperature(nvmlDevice_t device, int sensor, unsigned int* celsius)
{
    if (sensor != 0) return invalid_argument;
    if (valid(device) && device->ramp.given) {
        if (nvmlReturn_t forced = enter("nvmlDeviceGetTemperature")) return forced;
        if (celsius == nullptr) return invalid_argument;
        if (lost(device)) return gpu_is_lost;
        *celsius = fake::ramp_temperature(device->ramp);
        return success;
    }
    return reading32(device, "nvmlDeviceGetTemperature", "temperature", celsius);
}
#if FAKE_NVML_CLOCKS_EVENT_NAME
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetCurrentClocksEventReasons(nvmlDevice_t device, unsigned long long* reasons)
{
    std::uint64_t value = 0;
    const nvmlReturn_t result = reading(device, "nvmlDeviceGetCurrentClocksEventReasons", "clock_event_reasons", &value);
    if (result == success) *reasons = value;
    return result;
}
#endif
// The older name, kept by newer drivers too.
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetCurrentClocksThrottleReasons(nvmlDevice_t device, unsigned long long* reasons)
{
    std::uint64_t value = 0;
    const nvmlReturn_t result =
        reading(device, "nvmlDeviceGetCurrentClocksThrottleReasons", "clock_event_reasons", &value);
    if (result == success) *reasons = value;
    return result;
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetFanSpeed(nvmlDevice_t device, unsigned int* percent)
{
    return reading32(device, "nvmlDeviceGetFanSpeed", "fan", percent);
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetClockInfo(nvmlDevice_t device, int clock_type, unsigned int* mhz)
{
    if (clock_type == 1) return reading32(device, "nvmlDeviceGetClockInfo", "sm_clock", mhz);
    if (clock_type == 2) {
        const nvmlReturn_t result = reading32(device, "nvmlDeviceGetClockInfo", "memory_clock", mhz);
        if (result == success) *mhz = static_cast<unsigned int>(*mhz * fake::remaining_share(device->memory_clock_fall));
        return result;
    }
    return reading32(device, "nvmlDeviceGetClockInfo", "graphics_clock", mhz);
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetPowerUsage(nvmlDevice_t device, unsigned int* milliwatts)
{
    return reading32(device, "nvmlDeviceGetPowerUsage", "power", milliwatts);
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetEnforcedPowerLimit(nvmlDevice_t device, unsigned int* milliwatts)
{
    return reading32(device, "nvmlDeviceGetEnforcedPowerLimit", "power_limit", milliwatts);
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetCurrPcieLinkGeneration(nvmlDevice_t device, unsigned int* generation)
{
    return reading32(device, "nvmlDeviceGetCurrPcieLinkGeneration", "pcie_generation", generation);
}
#if !FAKE_NVML_OMIT_LINK_WIDTH
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetCurrPcieLinkWidth(nvmlDevice_t device, unsigned int* lanes)
{
    return reading32(device, "nvmlDeviceGetCurrPcieLinkWidth", "pcie_width", lanes);
}
#endif
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetDisplayActive(nvmlDevice_t device, int* active)
{
    unsigned int value = 0;
    nvmlReturn_t result = reading32(device, "nvmlDeviceGetDisplayActive", "display_active", &value);
    if (result == success) *active = value != 0 ? 1 : 0;
    return result;
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetMemoryErrorCounter(nvmlDevice_t device, int error_type, int counter_type,
                                                         int location, unsigned long long* count)
{
    // Only the device-memory counters are kept: volatile (0) and aggregate (1).
    if ((counter_type != 0 && counter_type != 1) || location != 2 || count == nullptr) return invalid_argument;
    static const char* const keys[2][2] = {{"ecc_corrected", "ecc_uncorrected"},
                                           {"ecc_aggregate_corrected", "ecc_aggregate_uncorrected"}};
    std::uint64_t value = 0;
    nvmlReturn_t result = reading(device, "nvmlDeviceGetMemoryErrorCounter", keys[counter_type][error_type == 0 ? 0 : 1],
                                  &value);
    if (result == success) *count = value;
    return result;
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetUtilizationRates(nvmlDevice_t device, nvmlUtilization_t* rates)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetUtilizationRates")) return forced;
    if (!valid(device) || rates == nullptr) return invalid_argument;
    if (lost(device)) return gpu_is_lost;
    std::uint64_t gpu = 0;
    std::uint64_t memory = 0;
    if (!device->next("utilization_gpu", gpu) || !device->next("utilization_memory", memory)) return not_supported;
    rates->gpu = static_cast<unsigned int>(gpu);
    rates->memory = static_cast<unsigned int>(memory);
    return success;
}

// Retired page addresses are made up from the page's number; only the
// count means anything to the program.
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetRetiredPages(nvmlDevice_t device, int cause, unsigned int* page_count,
                                                   unsigned long long* addresses)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetRetiredPages")) return forced;
    if (!valid(device) || page_count == nullptr || (cause != 0 && cause != 1)) return invalid_argument;
    if (lost(device)) return gpu_is_lost;
    // A count of 0 with a null array is allowed: that is how a caller asks for the number of
    // pages.
    if (*page_count != 0 && addresses == nullptr) return invalid_argument;
    std::uint64_t pages = 0;
    if (!device->next(cause == 0 ? "retired_pages_single_bit" : "retired_pages_double_bit", pages)) {
        return not_supported;
    }
    // The capacity must be saved before the next line overwrites it with the number of pages. With
    // 3 pages and a capacity of 0 the caller gets 3 and insufficient_size, and can call again with
    // room for them. Each of the two calls is a look, so a list in the settings has to hold a
    // value for both.
    const unsigned int room = *page_count;
    *page_count = static_cast<unsigned int>(pages);
    if (pages > room) return insufficient_size;
    // Page 0 gets 0x100000 and page 1 gets 0x200000, so the addresses are distinct and not zero.
    for (unsigned int page = 0; page < pages; ++page) addresses[page] = 0x100000ull * (page + 1);
    return success;
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetRetiredPagesPendingStatus(nvmlDevice_t device, int* pending)
{
    unsigned int value = 0;
    nvmlReturn_t result = reading32(device, "nvmlDeviceGetRetiredPagesPendingStatus", "retired_pages_pending", &value);
    if (result == success) *pending = value != 0 ? 1 : 0;
    return result;
}
FAKE_EXPORT nvmlReturn_t nvmlDeviceGetRemappedRows(nvmlDevice_t device, unsigned int* corrected, unsigned int* uncorrected,
                                                   unsigned int* pending, unsigned int* failure)
{
    if (nvmlReturn_t forced = enter("nvmlDeviceGetRemappedRows")) return forced;
    if (!valid(device) || corrected == nullptr || uncorrected == nullptr || pending == nullptr || failure == nullptr) {
        return invalid_argument;
    }
    if (lost(device)) return gpu_is_lost;
    std::uint64_t values[4] = {};
    const char* keys[4] = {"remapped_rows_corrected", "remapped_rows_uncorrected", "remapped_rows_pending",
                           "remapped_rows_failure"};
    for (int i = 0; i < 4; ++i) {
        // One missing value makes the whole call unsupported. The values are collected locally, so
        // the four outputs are not left half written.
        if (!device->next(keys[i], values[i])) return not_supported;
    }
    *corrected = static_cast<unsigned int>(values[0]);
    *uncorrected = static_cast<unsigned int>(values[1]);
    *pending = values[2] != 0 ? 1 : 0;
    *failure = values[3] != 0 ? 1 : 0;
    return success;
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetUUID(nvmlDevice_t device, char* uuid, unsigned int length)
{
    return device_text(device, "nvmlDeviceGetUUID", "uuid", uuid, length);
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetSerial(nvmlDevice_t device, char* serial, unsigned int length)
{
    return device_text(device, "nvmlDeviceGetSerial", "serial", serial, length);
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetVbiosVersion(nvmlDevice_t device, char* version, unsigned int length)
{
    return device_text(device, "nvmlDeviceGetVbiosVersion", "vbios", version, length);
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetBoardPartNumber(nvmlDevice_t device, char* part_number, unsigned int length)
{
    return device_text(device, "nvmlDeviceGetBoardPartNumber", "part_number", part_number, length);
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetMigMode(nvmlDevice_t device, unsigned int* current, unsigned int* pending)
{
    // The current pointer is checked in reading32, so only this one needs a check here.
    if (pending == nullptr) return invalid_argument;
    const nvmlReturn_t result = reading32(device, "nvmlDeviceGetMigMode", "mig_mode", current);
    // Both modes come from one setting, so a mode change that waits for a reset cannot be
    // represented.
    if (result == success) *pending = *current;
    return result;
}

// Only physical GPUs are handed out by index.
FAKE_EXPORT nvmlReturn_t nvmlDeviceIsMigDeviceHandle(nvmlDevice_t device, unsigned int* is_mig_device)
{
    // The answer is 0 for every valid handle, but the call still passes the gate so that it can be
    // logged and made to fail.
    if (nvmlReturn_t forced = enter("nvmlDeviceIsMigDeviceHandle")) return forced;
    if (!valid(device) || is_mig_device == nullptr) return invalid_argument;
    *is_mig_device = 0;
    return success;
}

FAKE_EXPORT nvmlReturn_t nvmlDeviceGetVirtualizationMode(nvmlDevice_t device, int* mode)
{
    if (mode == nullptr) return invalid_argument;
    std::uint64_t value = 0;
    const nvmlReturn_t result = reading(device, "nvmlDeviceGetVirtualizationMode", "virtualization_mode", &value);
    // The number goes through unchanged, so the settings must use NVML's own mode values.
    if (result == success) *mode = static_cast<int>(value);
    return result;
}

}  // extern "C"

#include "fake_nvml_follows_nvml_h.inc"
