#include "engine/mismatch_analysis.h"

#include <algorithm>
#include <map>

namespace {

const std::size_t run_wide_mismatches = 8;

void add_bit_counts(std::map<std::int32_t, BitVerdict>& bits, const std::vector<BitCount>& counts, bool new_bits)
{
    for (const BitCount& count : counts) {
        const std::int32_t index = static_cast<std::int32_t>(count.bit);
        if (!new_bits && bits.count(index) == 0)
            continue;
        BitVerdict& bit = bits[index];
        bit.bit = index;
        if (count.value == 1) {
            bit.count_1 += count.count;
            bit.read_as_1 = true;
        } else {
            bit.count_0 += count.count;
            bit.read_as_0 = true;
        }
    }
}

// The evidence a stuck bit needs, over the whole run.
struct StuckEvidence {
    std::uint32_t wrote_0 = 0;
    std::uint32_t wrote_1 = 0;
    std::uint32_t repeated = 0;
    std::uint32_t not_repeated = 0;
    bool second_read_made = false;

    bool holds_for(const BitVerdict& bit) const
    {
        const std::uint32_t mask = 1u << bit.bit;
        const bool both_levels = (wrote_0 & wrote_1 & mask) != 0;
        const bool repeats = (not_repeated & mask) == 0 && (!second_read_made || (repeated & mask) != 0);
        return bit.read_as_1 != bit.read_as_0 && both_levels && repeats;
    }
};

}  // namespace

const char* bit_class(const BitVerdict& bit)
{
    if (!bit.stuck)
        return "unstable";
    return bit.read_as_1 ? "stuck at 1" : "stuck at 0";
}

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
    StuckEvidence evidence;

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

        add_bit_counts(bits, pass.bit_counts, true);
        evidence.wrote_0 |= pass.wrote_0;
        evidence.wrote_1 |= pass.wrote_1;
        evidence.repeated |= pass.second_read.bits_repeated;
        evidence.not_repeated |= pass.second_read.bits_not_repeated;

        for (const Mismatch& m : pass.first_mismatches) {
            if (analysis.first_mismatches.size() >= run_wide_mismatches)
                break;
            analysis.first_mismatches.push_back(m);
        }

        add_error_map(analysis.error_map, pass.error_map);
        analysis.second_read.stored += pass.second_read.stored;
        analysis.second_read.read_only += pass.second_read.read_only;
        analysis.second_read.changing += pass.second_read.changing;
        analysis.second_read.bits_repeated |= pass.second_read.bits_repeated;
        analysis.second_read.bits_not_repeated |= pass.second_read.bits_not_repeated;
        analysis.complement.bytes_verified += pass.complement.bytes_verified;
        analysis.complement.mismatches += pass.complement.mismatches;

        for (const MaskCount& mask : pass.xor_masks) {
            auto known = std::find_if(analysis.xor_masks.begin(), analysis.xor_masks.end(),
                                      [&mask](const MaskCount& m) { return m.mask == mask.mask; });
            if (known != analysis.xor_masks.end())
                known->count += mask.count;
            else
                analysis.xor_masks.push_back(mask);
        }
    }

    // The complement check adds its evidence to the bits the passes found;
    // its own wrong words are told apart in the report.
    for (const PassResult& pass : result.passes)
        add_bit_counts(bits, pass.complement.bit_counts, false);

    const SecondReadCounts& again = analysis.second_read;
    const std::uint64_t reread = again.stored + again.read_only + again.changing;
    evidence.second_read_made = reread > 0;
    analysis.dead_memory = again.changing > 0 && 2 * again.changing > reread;
    for (auto& entry : bits) {
        entry.second.stuck = evidence.holds_for(entry.second);
        analysis.bit_verdicts.push_back(entry.second);
    }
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
