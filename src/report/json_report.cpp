#include "report/json_report.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "console/product.h"
#include "engine/memory_health.h"
#include "engine/mismatch_analysis.h"
#include "engine/sweep/pass_list_bound.h"
#include "engine/sweep/residency_check.h"
#include "platform/system_family.h"
#include "report/diagnosis.h"

// ordered_json keeps keys in the order they are added, so the file reads
// like the text report.
using json = nlohmann::ordered_json;

namespace {

json text_or_null(const std::string& text)
{
    return text.empty() ? json(nullptr) : json(text);
}

template <typename T>
json figure(bool was_read, T value)
{
    return was_read ? json(value) : json(nullptr);
}

// Every figure of the snapshot, null when it was not read.
json telemetry_json(const TelemetrySnapshot& s)
{
    const bool f = s.found;
    return {
        {"temperature_c", figure(f && s.has_temperature, s.temperature_c)},
        {"fan_percent", figure(f && s.has_fan, s.fan_percent)},
        {"sm_clock_mhz", figure(f && s.has_sm_clock, s.sm_clock_mhz)},
        {"memory_clock_mhz", figure(f && s.has_memory_clock, s.memory_clock_mhz)},
        {"power_mw", figure(f && s.has_power, s.power_mw)},
        {"power_limit_mw", figure(f && s.has_power_limit, s.power_limit_mw)},
        {"pcie_generation", figure(f && s.has_pcie_link, s.pcie_generation)},
        {"pcie_width", figure(f && s.has_pcie_link, s.pcie_width)},
        {"display_active", figure(f && s.has_display_active, s.display_active)},
        {"ecc_corrected", figure(f && s.has_ecc_corrected, s.ecc_corrected)},
        {"ecc_uncorrected", figure(f && s.has_ecc_uncorrected, s.ecc_uncorrected)},
        {"gpu_utilization", figure(f && s.has_gpu_utilization, s.gpu_utilization)},
        {"memory_utilization", figure(f && s.has_memory_utilization, s.memory_utilization)},
    };
}

template <typename T>
json optional_figure(const std::optional<T>& value)
{
    return value ? json(*value) : json(nullptr);
}

// The samples taken through the sweep, each figure null when it was not read.
json samples_json(const std::vector<TelemetrySample>& samples)
{
    json list = json::array();
    for (const TelemetrySample& s : samples) {
        list.push_back({
            {"seconds", s.seconds},
            {"pass", s.pass},
            {"temperature_c", optional_figure(s.temperature_c)},
            {"fan_percent", optional_figure(s.fan_percent)},
            {"sm_clock_mhz", optional_figure(s.sm_clock_mhz)},
            {"memory_clock_mhz", optional_figure(s.memory_clock_mhz)},
            {"power_mw", optional_figure(s.power_mw)},
            {"power_limit_mw", optional_figure(s.power_limit_mw)},
            {"gpu_utilization", optional_figure(s.gpu_utilization)},
            {"memory_utilization", optional_figure(s.memory_utilization)},
            {"ecc_corrected", optional_figure(s.ecc_corrected)},
            {"ecc_uncorrected", optional_figure(s.ecc_uncorrected)},
            {"clock_event_reasons", optional_figure(s.clock_event_reasons)},
        });
    }
    return list;
}

json errors_began_json(const std::optional<ErrorsBegan>& began)
{
    if (!began) return nullptr;
    return {{"pass", began->pass}, {"seconds", began->seconds}, {"temperature_c", optional_figure(began->temperature_c)}};
}

// The card's own memory records, each figure null when it was not read.
json memory_health_json(const TelemetrySnapshot& s)
{
    json health = json::object();
    for (const NamedHealthFigure& named : health_figures()) {
        const HealthFigure& f = s.memory_health.*named.figure;
        health[named.key] = figure(s.found && f.read, f.value);
    }
    return health;
}

json hardware_faults_json(const SweepResult& result)
{
    json faults = json::array();
    for (const HardwareFault& fault : result.hardware_faults) {
        faults.push_back({{"kind", hardware_fault_key(fault.kind)},
                          {"call", fault.call},
                          {"code", fault.has_code ? json(fault.code) : json(nullptr)},
                          {"stage", text_or_null(fault.stage)},
                          {"pass", fault.pass > 0 ? json(fault.pass) : json(nullptr)},
                          {"offsets", fault.has_offsets ? json({{"first", fault.first}, {"end", fault.end}})
                                                        : json(nullptr)},
                          {"text", describe_hardware_fault(fault)}});
    }
    return faults;
}

// A rate of a pass, in whole bytes per second; null when not measured.
json rate_or_null(double bytes_per_second)
{
    return bytes_per_second > 0 ? json(static_cast<std::uint64_t>(bytes_per_second)) : json(nullptr);
}

// A summary of clean passes tells which passes it stands for and the
// fastest and slowest of them; its bytes and seconds are their sums.
json pass_json(const PassResult& pass)
{
    json entry = {{"pattern", pass.pattern_name},
                  {"value", pass.value},
                  {"sweep", pass.sweep},
                  {"bytes_verified", pass.bytes_verified},
                  {"write_seconds", pass.write_seconds},
                  {"verify_seconds", pass.verify_seconds},
                  {"fill_bytes_per_second", rate_or_null(pass.fill_bytes_per_second)},
                  {"verify_bytes_per_second", rate_or_null(pass.verify_bytes_per_second)},
                  {"mismatches", pass.mismatches},
                  {"number", pass.number},
                  {"passes", passes_of(pass)}};
    if (!pass.summary.is_summary) return entry;
    const PassSummary& summary = pass.summary;
    entry["summary"] = {{"last_number", summary.last_number},
                        {"last_sweep", summary.last_sweep},
                        {"fastest_write_seconds", summary.fastest_write_seconds},
                        {"slowest_write_seconds", summary.slowest_write_seconds},
                        {"fastest_verify_seconds", summary.fastest_verify_seconds},
                        {"slowest_verify_seconds", summary.slowest_verify_seconds}};
    return entry;
}

json passes_json(const SweepResult& result)
{
    json passes = json::array();
    for (const PassResult& pass : result.passes) passes.push_back(pass_json(pass));
    return passes;
}

// The faulty regions, the first by offset, each with its bits' classes.
json regions_json(const ResultAnalysis& analysis)
{
    json regions = json::array();
    for (const FaultRegion& region : analysis.regions.kept) {
        json bits = json::array();
        json classes = json::array();
        for (const BitVerdict& bit : analysis.bit_verdicts) {
            if (((region.bits >> (bit.bit & 31)) & 1u) == 0) continue;
            bits.push_back(bit.bit);
            classes.push_back(bit_class(bit));
        }
        regions.push_back({{"first", region.first},
                           {"last", region.last},
                           {"words", region.words},
                           {"bits", bits},
                           {"classes", classes},
                           {"patterns", region.patterns}});
    }
    return regions;
}

// The mismatch details: bits with their class, first mismatches, masks,
// the second read's classes and the error map.
void add_mismatch_details(json& report, const ResultAnalysis& analysis)
{
    json bits = json::array();
    for (const BitVerdict& bit : analysis.bit_verdicts)
        bits.push_back({{"bit", bit.bit}, {"read_as_1", bit.count_1}, {"read_as_0", bit.count_0}, {"class", bit_class(bit)}});
    json first = json::array();
    for (const Mismatch& m : analysis.first_mismatches)
        first.push_back({{"offset", m.offset}, {"expected", m.expected}, {"actual", m.actual}});
    json masks = json::array();
    for (const MaskCount& mask : analysis.xor_masks)
        masks.push_back({{"mask", mask.mask}, {"count", mask.count}});
    report["bits"] = bits;
    report["first_mismatches"] = first;
    report["masks"] = masks;
    report["second_read"] = {{"stored", analysis.second_read.stored},
                             {"read_only", analysis.second_read.read_only},
                             {"changing", analysis.second_read.changing}};
    report["complement_check"] = {{"bytes_verified", analysis.complement.bytes_verified},
                                  {"mismatches", analysis.complement.mismatches}};
    const ScreenOnlyFindings& only = analysis.screen_only;
    json only_bits = json::array();
    for (std::uint32_t bit = 0; bit < 32; ++bit)
        if ((only.bits >> bit) & 1u)
            only_bits.push_back(bit);
    report["gpu_check_only"] = only.mismatches == 0 ? json(nullptr)
                                                    : json({{"mismatches", only.mismatches},
                                                            {"bits", only_bits},
                                                            {"disagreement", only.disagreement}});
    report["dead_memory"] = analysis.dead_memory;
    report["error_map"] = analysis.error_map;  // first cell at offset 0
    report["regions"] = regions_json(analysis);
    report["regions_more"] = analysis.regions.more;
}

// Only what the driver told: a missing figure is a missing key.
json identity_json(const DeviceIdentity& identity)
{
    json object = json::object();
    const std::pair<const char*, const std::string&> fields[] = {
        {"uuid", identity.uuid},
        {"serial", identity.serial},
        {"vbios_version", identity.vbios_version},
        {"board_part_number", identity.board_part_number},
        {"kind", identity.kind},
        {"instance_uuid", identity.instance_uuid},
    };
    for (const auto& field : fields)
        if (!field.second.empty())
            object[field.first] = field.second;
    return object;
}

// Which parts of the buffer were not VRAM; null when the check could not run.
json residency_json(const ResidencyCheck& check)
{
    if (!check.ran)
        return json(nullptr);
    json ranges = json::array();
    for (const ByteRange& range : check.not_vram)
        ranges.push_back({{"offset", range.offset}, {"bytes", range.bytes}});
    json residency = {{"slice_bytes", check.slice_bytes},
                      {"slices", check.slices},
                      {"not_vram_bytes", check.not_vram_bytes},
                      {"not_vram", ranges}};
    if (!check.not_judged.empty())
        residency["not_judged"] = check.not_judged;
    return residency;
}

// The system's account; null where it was not asked.
json system_residency_json(const SystemResidency& system)
{
    if (!system.available && system.reason.empty())
        return json(nullptr);
    return {{"available", system.available},
            {"reason", system.available ? json(nullptr) : json(system.reason)},
            {"local_growth_bytes", system.local_growth},
            {"non_local_growth_bytes", system.non_local_growth},
            {"not_vram_bytes", system.not_vram_bytes}};
}

// Who the test was for and by; a field not given is null.
json job_json(const JobFacts& job)
{
    return {{"shop", text_or_null(job.shop)},
            {"address", text_or_null(job.address)},
            {"contact", text_or_null(job.contact)},
            {"ticket", text_or_null(job.ticket)},
            {"customer", text_or_null(job.customer)},
            {"technician", text_or_null(job.technician)},
            {"notes", text_or_null(job.notes)},
            {"logo", !job.logo_data_uri.empty()}};
}

// What the findings mean and what to do, first step first: the same words
// as the page's summary and the text report's advice.
json diagnosis_json(const Diagnosis& d)
{
    return {{"kind", d.kind},
            {"summary", d.plain},
            {"meaning", text_or_null(d.meaning)},
            {"what_failed", text_or_null(d.what_failed)},
            {"steps", step_texts(d)}};
}

}  // namespace

std::string render_json_report(const SweepResult& result, const ReportContext& context, const RunFacts& facts)
{
    json report = json::object();
    report["schema"] = 1;
    report["program"] = {{"name", product_name}, {"version", product_version}};
    report["started"] = facts.started;
    report["seconds"] = result.elapsed_seconds;
    report["demo"] = facts.demo;
    report["log"] = text_or_null(facts.log_path);
    report["api"] = facts.api;
    report["device"] = {{"index", facts.device_index},
                        {"name", context.device_name},
                        {"bus_id", context.pci_bus_id},
                        {"total_bytes", context.total_vram},
                        {"free_bytes", context.free_vram},
                        {"drives_display", facts.drives_display},
                        {"identity", identity_json(context.identity)}};
    report["driver"] = {{"display_driver", text_or_null(facts.display_driver)},
                        {"cuda_version", text_or_null(facts.cuda_version)}};
    if (!facts.vulkan_driver.empty()) report["driver"]["vulkan_driver"] = facts.vulkan_driver;
    report["settings"] = {{"profile", facts.profile_name},
                          {"percent", facts.percent},
                          {"tested_bytes", context.buffer_bytes},
                          {"minutes", facts.minutes > 0 ? json(facts.minutes) : json(nullptr)},
                          {"verify", facts.verify},
                          {"keep_going", facts.keep_going}};
    report["verdict"] = verdict_word(verdict(result));
    report["errors"] = total_mismatches(result);
    const ResultAnalysis analysis = analyse(result);
    report["diagnosis"] = diagnosis_json(diagnose({result, context, facts, analysis, platform::on_windows()}));
    report["bytes_verified"] = vram_bytes_verified(result);
    report["residency"] = residency_json(result.residency);
    report["system_residency"] = system_residency_json(result.system_residency);
    report["verified_on"] = text_or_null(result.verified_on);
    // A fault the card signalled is what ended such a run.
    report["failure"] = !result.error.empty() || result.hardware_faults.empty()
                            ? text_or_null(result.error)
                            : json(describe_hardware_fault(result.hardware_faults.front()));
    report["stopped"] = result.aborted ? text_or_null(context.stop_cause) : json(nullptr);
    report["ended_by"] = run_ended_by(result);
    report["hardware_faults"] = hardware_faults_json(result);
    report["warnings"] = result.warnings;
    report["restart_unconfirmed"] = result.restart_unconfirmed;
    report["passes"] = passes_json(result);
    add_mismatch_details(report, analysis);
    report["telemetry"] = {{"before", telemetry_json(context.telemetry_before)},
                           {"after", telemetry_json(context.telemetry_after)},
                           {"samples", samples_json(context.telemetry_record.samples)}};
    report["errors_began"] = errors_began_json(context.telemetry_record.errors_began);
    report["memory_health"] = {{"before", memory_health_json(context.telemetry_before)},
                               {"after", memory_health_json(context.telemetry_after)}};
    report["job"] = job_json(facts.job);
    // Names from the driver may hold bytes that are not UTF-8; they must not stop the report.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string valid_utf8(const std::string& text)
{
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}
