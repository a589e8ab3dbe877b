#include "report/html_findings.h"

#include <algorithm>
#include <vector>

#include "console/format.h"
#include "engine/hardware_fault.h"
#include "report/bit_verdict_words.h"
#include "report/html_charts.h"
#include "report/html_fields.h"
#include "report/html_template.h"
#include "report/diagnosis.h"
#include "report/page_words.h"

namespace {

// A dead region gives a mask for nearly every word: the rest are folded.
constexpr std::size_t mask_rows_shown = 4;

std::string n(std::uint64_t value)
{
    return count_text(static_cast<unsigned long long>(value));
}

std::string hardware_section(const SweepResult& result)
{
    std::string rows;
    for (const HardwareFault& fault : result.hardware_faults)
        rows += field_row("Hardware fault", page_words(describe_hardware_fault(fault)), "bad");
    std::string warnings;
    for (const std::string& warning : result.warnings)
        warnings += element("li", "warning", "Warning: " + page_words(warning));
    if (rows.empty() && warnings.empty()) return std::string();
    std::string body;
    if (!rows.empty()) body += "<table class=\"fields\">" + rows + "</table>";
    if (!warnings.empty()) body += "<ul class=\"warnings\">" + warnings + "</ul>";
    return section("hardware", "Hardware findings", body);
}

std::string bit_verdict_text(const BitVerdict& bit)
{
    return format_text("word bit %d  ", bit.bit) + bit_verdict_words(bit);
}

// One item per bit, each with its letter; a long run of unstable bits (a
// dead region) is one line with the whole list folded below it.
std::string bit_list(const std::vector<BitVerdict>& bits)
{
    std::string items;
    std::size_t unstable = 0;
    for (const BitVerdict& bit : bits) {
        items += "<li class=\"" + std::string(lane_class(&bit)) + "\"><span class=\"letter\">" + lane_letter(&bit) +
                 "</span> " + escape_html(bit_verdict_text(bit)) + "</li>";
        if (!bit.stuck) ++unstable;
    }
    const std::string list = "<ul class=\"bit-verdicts\">" + items + "</ul>";
    if (bits.size() <= bit_list_fold) return list;
    std::vector<std::int32_t> numbers;
    for (const BitVerdict& bit : bits) numbers.push_back(bit.bit);
    const std::string line = format_text("%d data bits failed, %d of them unstable: ", static_cast<int>(bits.size()),
                                         static_cast<int>(unstable)) +
                             bit_list_text(numbers);
    return element("p", "bit-summary", line) + "<details><summary>" + escape_html("Each bit's reads") + "</summary>" +
           list + "</details>";
}

const char* const second_read_words =
    "<ul class=\"explained\"><li><b>stored</b>: the second read gave the same wrong value \u2013 the memory holds "
    "it wrong</li><li><b>read-only</b>: the second read gave the right value \u2013 the data was stored right and "
    "read back wrong</li><li><b>changing</b>: the second read gave another wrong value \u2013 that memory holds "
    "nothing</li></ul>";

std::string data_line_section(const ResultAnalysis& analysis, std::uint64_t total)
{
    std::string rows = field_row("Errors found", n(total), "bad");
    const ScreenOnlyFindings& only = analysis.screen_only;
    if (only.mismatches > 0)
        rows += field_row("GPU check only",
                          page_words(format_text("%llu wrong words (%s) the host's re-read did not find - %s",
                                                 static_cast<unsigned long long>(only.mismatches),
                                                 describe_bits(only.bits).c_str(), only.disagreement.c_str())),
                          "bad");
    std::vector<std::int32_t> bits;
    for (const BitVerdict& bit : analysis.bit_verdicts) bits.push_back(bit.bit);
    if (!bits.empty())
        rows += field_row("Affected data bits", (bits.size() == 1 ? "bit " : "bits ") + join_numbers(bits), "bad");
    const SecondReadCounts& again = analysis.second_read;
    const bool read_again = again.stored + again.read_only + again.changing > 0;
    if (read_again)
        rows += field_row("Second read", format_text("%llu stored, %llu read-only, %llu changing",
                                                     static_cast<unsigned long long>(again.stored),
                                                     static_cast<unsigned long long>(again.read_only),
                                                     static_cast<unsigned long long>(again.changing)));
    if (analysis.complement.bytes_verified > 0)
        rows += field_row("Complement check",
                          format_text("%llu wrong words in %s of failing chunks written with the complement",
                                      static_cast<unsigned long long>(analysis.complement.mismatches),
                                      format_bytes(analysis.complement.bytes_verified).c_str()),
                          analysis.complement.mismatches > 0 ? "bad" : "");
    std::string body = "<table class=\"fields\">" + rows + "</table>";
    if (read_again) body += second_read_words;
    if (analysis.dead_memory)
        body += element("p", "bad", "dead memory: most wrong words read a second time held another wrong value");
    if (!bits.empty()) {
        body += "<figure>" + data_line_chart(analysis.bit_verdicts) +
                "<figcaption><span class=\"key stuck-1\"></span>S1 stuck at 1 (solid) <span class=\"key stuck-0\">"
                "</span>S0 stuck at 0 (hatched) <span class=\"key unstable\"></span>U unstable (dotted)</figcaption>"
                "</figure>";
        body += bit_list(analysis.bit_verdicts);
    }
    return section("data-lines", "Data-line analysis", body);
}

// The cells with errors, most first, as text that prints.
std::string hit_cells(const ErrorMap& map, std::uint64_t buffer_bytes)
{
    std::vector<std::size_t> cells;
    for (std::size_t cell = 0; cell < error_map_cells; ++cell)
        if (map[cell] > 0) cells.push_back(cell);
    std::stable_sort(cells.begin(), cells.end(), [&map](std::size_t a, std::size_t b) { return map[a] > map[b]; });
    const std::size_t shown = std::min<std::size_t>(cells.size(), 8);
    std::string text = cells.size() > shown ? format_text("Cells with the most errors (%d of %d with any): ",
                                                          static_cast<int>(shown), static_cast<int>(cells.size()))
                                            : std::string("Cells with errors: ");
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : "; ") + format_text("cell %d from %s: %s", static_cast<int>(cells[i]),
                                                   format_bytes(buffer_bytes / error_map_cells * cells[i]).c_str(),
                                                   n(map[cells[i]]).c_str());
    return element("p", "note", text);
}

std::string offsets_sections(const ResultAnalysis& analysis)
{
    std::string out;
    if (!analysis.first_mismatches.empty()) {
        std::string rows;
        for (const Mismatch& m : analysis.first_mismatches)
            rows += "<tr>" + element("td", "mono", format_hex64(m.offset)) +
                    element("td", "num", format_text("%.3f GiB", static_cast<double>(m.offset) / 1073741824.0)) +
                    element("td", "mono", format_hex32(m.expected)) + element("td", "mono", format_hex32(m.actual)) +
                    element("td", "mono", format_hex32(m.expected ^ m.actual)) + "</tr>";
        out += section("first-mismatches", "First mismatches (offset within the test buffer)",
                       "<table class=\"grid\"><thead><tr><th>Offset</th><th class=\"num\">GiB</th><th>Expected</th>"
                       "<th>Read</th><th>XOR</th></tr></thead><tbody>" + rows + "</tbody></table>");
    }
    if (!analysis.xor_masks.empty()) {
        const std::string head = "<table class=\"grid\"><thead><tr><th>Mask</th><th>Bits</th><th class=\"num\">"
                                 "Occurrences</th></tr></thead><tbody>";
        std::string rows[2];  // shown, and folded below them
        for (std::size_t i = 0; i < analysis.xor_masks.size(); ++i) {
            const MaskCount& mask = analysis.xor_masks[i];
            rows[i < mask_rows_shown ? 0 : 1] += "<tr>" + element("td", "mono", format_hex32(mask.mask)) +
                                                 element("td", "", describe_bits(mask.mask)) +
                                                 element("td", "num", n(mask.count)) + "</tr>";
        }
        std::string body = head + rows[0] + "</tbody></table>";
        if (!rows[1].empty())
            body += "<details><summary>" +
                    escape_html(format_text("%d more masks", static_cast<int>(analysis.xor_masks.size() - mask_rows_shown))) +
                    "</summary>" + head + rows[1] + "</tbody></table></details>";
        out += section("xor-masks", "XOR failure masks", body);
    }
    return out;
}

}  // namespace

std::string findings_sections(const SweepResult& result, const ResultAnalysis& analysis, std::uint64_t buffer_bytes)
{
    std::string out = hardware_section(result);
    const std::uint64_t total = total_mismatches(result);
    if (total == 0) return out;
    out += data_line_section(analysis, total);
    if (mapped_errors(analysis.error_map) > 0)
        out += section("error-map", "Error map (share of the errors in each 1/64 of the test buffer)",
                       "<figure>" + error_map_strip(analysis.error_map, buffer_bytes) + "</figure>" +
                           hit_cells(analysis.error_map, buffer_bytes));
    return out + offsets_sections(analysis);
}
