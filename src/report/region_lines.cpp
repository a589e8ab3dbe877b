#include "report/region_lines.h"

#include "console/format.h"

namespace {

// Regions the text report and the page name one by one.
const std::size_t regions_told = 8;
const std::size_t regions_named = 3;

// The bytes the region's words span, through its last word's last byte.
std::uint64_t region_end(const FaultRegion& region)
{
    return region.last + 4;
}

std::string hex(std::uint64_t value)
{
    return format_text("0x%llX", static_cast<unsigned long long>(value));
}

std::string bytes_of(const FaultRegion& region)
{
    return hex(region.first) + "-" + hex(region_end(region) - 1);
}

std::string extent_of(const FaultRegion& region)
{
    return format_bytes(region_end(region) - region.first) + " at " + format_bytes(region.first);
}

std::string joined(const std::vector<std::string>& parts, const char* between)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : between) + parts[i];
    return text;
}

// "bit 20", "bits 3, 9" or, for runs of three or more, "bits 0-31".
std::string numbers_text(const std::vector<std::int32_t>& numbers)
{
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t end = i;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1)
            ++end;
        if (end - i >= 2) {
            parts.push_back(std::to_string(numbers[i]) + "-" + std::to_string(numbers[end]));
        } else {
            for (std::size_t k = i; k <= end; ++k)
                parts.push_back(std::to_string(numbers[k]));
        }
        i = end + 1;
    }
    return (numbers.size() == 1 ? "bit " : "bits ") + joined(parts, ", ");
}

std::string more_text(std::uint64_t more)
{
    return more == 1 ? "1 more region" : std::to_string(more) + " more regions";
}

}  // namespace

std::string region_bits_text(std::uint32_t bits, const std::vector<BitVerdict>& verdicts)
{
    std::vector<std::string> parts;
    for (const char* kind : {"stuck at 1", "stuck at 0", "unstable"}) {
        std::vector<std::int32_t> numbers;
        for (const BitVerdict& bit : verdicts)
            if (bit.bit >= 0 && bit.bit < 32 && ((bits >> bit.bit) & 1u) != 0 && std::string(bit_class(bit)) == kind)
                numbers.push_back(bit.bit);
        if (!numbers.empty())
            parts.push_back(numbers_text(numbers) + " " + kind);
    }
    return joined(parts, ", ");
}

std::vector<std::string> faulty_region_lines(const RegionList& regions, const std::vector<BitVerdict>& verdicts)
{
    if (regions.empty())
        return {};
    std::vector<std::string> lines = {
        format_text("  Faulty regions (wrong words less than %s apart are one region)",
                    format_bytes(region_gap_bytes).c_str())};
    for (std::size_t i = 0; i < regions.kept.size() && i < regions_told; ++i) {
        const FaultRegion& region = regions.kept[i];
        lines.push_back(format_text("    %s  (%s)  %llu wrong words", bytes_of(region).c_str(),
                                    extent_of(region).c_str(), static_cast<unsigned long long>(region.words)));
        lines.push_back("      " + region_bits_text(region.bits, verdicts) + "; found by " +
                        joined(region.patterns, ", "));
    }
    const std::uint64_t more = regions.kept.size() - std::min(regions.kept.size(), regions_told) + regions.more;
    if (more > 0)
        lines.push_back("    and " + more_text(more) + " (the JSON report lists the first " +
                        std::to_string(max_regions) + ")");
    return lines;
}

std::string region_bytes_text(const RegionList& regions)
{
    if (regions.empty())
        return std::string();
    if (regions.kept.size() == 1 && regions.more == 0)
        return "at bytes " + bytes_of(regions.kept[0]) + " of the test buffer (" + extent_of(regions.kept[0]) + ")";
    const std::uint64_t count = regions.kept.size() + regions.more;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < regions.kept.size() && i < regions_named; ++i)
        named.push_back(bytes_of(regions.kept[i]));
    const std::uint64_t more = count - named.size();
    if (more > 0)
        named.push_back(more_text(more));
    std::string list = joined(std::vector<std::string>(named.begin(), named.end() - 1), ", ");
    list += (named.size() > 2 ? ", and " : " and ") + named.back();
    return "in " + std::to_string(count) + " regions of the test buffer: bytes " + list;
}
