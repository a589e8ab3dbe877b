#include "engine/mismatch_analysis.h"

#include <algorithm>
#include <map>

namespace {

const std::size_t run_wide_mismatches = 8;

}  // namespace

const char* verdict_word(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::Fail:
        return "FAIL";
    case Verdict::Aborted:
        return "ABORTED";
    case Verdict::Error:
        break;
    }
    return "ERROR";
}

double row_rate(const PatternRow& row)
{
    return row.verify_seconds > 0 ? static_cast<double>(row.bytes_verified) / row.verify_seconds : 0.0;
}

std::uint64_t total_mismatches(const SweepResult& result)
{
    std::uint64_t total = 0;
    for (const PassResult& pass : result.passes)
        total += pass.mismatches;
    return total;
}

bool passed(const SweepResult& result)
{
    return result.completed && !result.aborted && result.error.empty() && result.hardware_faults.empty() &&
           total_mismatches(result) == 0;
}

Verdict verdict(const SweepResult& result)
{
    // A fault the card signalled is a finding about it, whatever else ended the run.
    if (!result.hardware_faults.empty())
        return Verdict::Fail;
    if (result.aborted)
        return Verdict::Aborted;
    if (!result.error.empty())
        return Verdict::Error;
    return passed(result) ? Verdict::Pass : Verdict::Fail;
}

std::string result_summary(const SweepResult& result)
{
    if (!result.error.empty())
        return "setup failed: " + result.error;
    return "mismatches=" + std::to_string(total_mismatches(result));
}

ResultAnalysis analyse(const SweepResult& result)
{
    ResultAnalysis analysis;
    std::map<std::int32_t, BitVerdict> bits;

    for (const PassResult& pass : result.passes) {
        auto row = std::find_if(analysis.pattern_rows.begin(), analysis.pattern_rows.end(),
                                [&pass](const PatternRow& r) { return r.pattern_name == pass.pattern_name; });
        if (row == analysis.pattern_rows.end()) {
            PatternRow fresh;
            fresh.pattern_name = pass.pattern_name;
            analysis.pattern_rows.push_back(fresh);
            row = analysis.pattern_rows.end() - 1;
        }
        row->passes += 1;
        row->bytes_verified += pass.bytes_verified;
        row->mismatches += pass.mismatches;
        row->verify_seconds += pass.verify_seconds;

        for (const BitCount& count : pass.bit_counts) {
            BitVerdict& bit = bits[static_cast<std::int32_t>(count.bit)];
            bit.bit = static_cast<std::int32_t>(count.bit);
            if (count.value == 1) {
                bit.count_1 += count.count;
                bit.read_as_1 = true;
            } else {
                bit.count_0 += count.count;
                bit.read_as_0 = true;
            }
        }

        for (const Mismatch& m : pass.first_mismatches) {
            if (analysis.first_mismatches.size() >= run_wide_mismatches)
                break;
            analysis.first_mismatches.push_back(m);
        }

        add_error_map(analysis.error_map, pass.error_map);
        analysis.second_read.stored += pass.second_read.stored;
        analysis.second_read.read_only += pass.second_read.read_only;
        analysis.second_read.changing += pass.second_read.changing;

        for (const MaskCount& mask : pass.xor_masks) {
            auto known = std::find_if(analysis.xor_masks.begin(), analysis.xor_masks.end(),
                                      [&mask](const MaskCount& m) { return m.mask == mask.mask; });
            if (known != analysis.xor_masks.end())
                known->count += mask.count;
            else
                analysis.xor_masks.push_back(mask);
        }
    }

    for (const auto& entry : bits)
        analysis.bit_verdicts.push_back(entry.second);
    return analysis;
}

std::string describe_bits(std::uint32_t mask)
{
    if (mask == 0)
        return "none";
    std::vector<std::int32_t> set_bits;
    for (std::int32_t b = 0; b < 32; ++b) {
        if ((mask >> b) & 1u)
            set_bits.push_back(b);
    }
    return (set_bits.size() == 1 ? "bit " : "bits ") + join_numbers(set_bits);
}

std::string join_numbers(const std::vector<std::int32_t>& numbers)
{
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i != 0)
            text += ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}
