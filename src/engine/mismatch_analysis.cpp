#include "engine/mismatch_analysis.h"

#include <algorithm>
#include <map>

#include "engine/sweep/pass_list_bound.h"

namespace {

const std::size_t run_wide_mismatches = 8;
// As many as one pass keeps: a run that goes on past its first failing pass
// over dead memory lists no more than one that ended there.
const std::size_t run_wide_masks = 32;

void add_bit_counts(std::map<std::int32_t, BitVerdict>& bits, const std::vector<BitCount>& counts)
{
    for (const BitCount& count : counts) {
        const std::int32_t index = static_cast<std::int32_t>(count.bit);
        // The first sight of a bit creates its entry. The map is ordered by bit number, which
        // later puts the verdicts in ascending order.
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

// The evidence a stuck bit needs: written at both levels at the words where
// it was wrong, and, when the run read a second time, wrong again there
// every time.
struct StuckEvidence {
    // These fields are masks with one bit for each bit position of a word, joined by OR over the
    // passes.
    std::uint32_t wrote_0 = 0;  // at every word, by constant patterns
    std::uint32_t wrote_1 = 0;
    bool wrote_word_indices = false;
    std::uint32_t wrong_at_index_0 = 0;
    std::uint32_t wrong_at_index_1 = 0;
    std::uint32_t both_levels = 0;  // by a pass and its complement check
    std::uint32_t repeated = 0;
    std::uint32_t not_repeated = 0;
    bool second_read_made = false;

    // Evidence only accumulates: once a bit has failed to repeat in one pass, no later pass can
    // clear it.
    void add(const PassResult& pass)
    {
        wrote_0 |= pass.wrote_0;
        wrote_1 |= pass.wrote_1;
        wrote_word_indices = wrote_word_indices || pass.wrote_word_indices;
        wrong_at_index_0 |= pass.wrong_at_index_0;
        wrong_at_index_1 |= pass.wrong_at_index_1;
        both_levels |= pass.complement.both_levels;
        repeated |= pass.second_read.bits_repeated;
        // A bit the GPU check saw wrong and the host's re-read did not.
        not_repeated |= pass.second_read.bits_not_repeated | pass.screen_only.bits;
        const SecondReadCounts& again = pass.second_read;
        // A second read counts as made only if it sorted at least one word into stored, read_only
        // or changing.
        second_read_made = second_read_made || again.stored + again.read_only + again.changing > 0;
    }

    // Three conditions must hold: the bit was wrong in one direction only, both levels were
    // written, and the error repeated. A bit read once as 1 and once as 0 fails the first. One
    // read twice as 0, with wrote_0 and wrote_1 both 0xFFFFFFFF and no second read, meets all
    // three. The bit number must be 0 to 31 for the shift to be defined.
    bool holds_for(const BitVerdict& bit) const
    {
        const std::uint32_t mask = 1u << bit.bit;
        // The address pattern wrote each bit of a word's index at that word.
        const std::uint32_t at_0 = wrote_0 | (wrote_word_indices ? wrong_at_index_0 : 0);
        const std::uint32_t at_1 = wrote_1 | (wrote_word_indices ? wrong_at_index_1 : 0);
        const bool written_both = ((both_levels | (at_0 & at_1)) & mask) != 0;
        // Without a second read a missing repeat is no objection, but a bit in not_repeated still
        // is, as the GPU check alone can put it there.
        const bool repeats = (not_repeated & mask) == 0 && (!second_read_made || (repeated & mask) != 0);
        return bit.read_as_1 != bit.read_as_0 && written_both && repeats;
    }
};

}  // namespace

const char* bit_class(const BitVerdict& bit)
{
    if (!bit.stuck)
        return "unstable";
    // A stuck bit was read wrong in one direction only, so looking at read_as_1 is enough.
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
        // Leaves the switch for the return below, which also gives any value outside the
        // enumerators a word.
        break;
    }
    return "ERROR";
}

double row_rate(const PatternRow& row)
{
    // Bytes per second; a row with no measured time gives 0 instead of a division by zero.
    return row.verify_seconds > 0 ? static_cast<double>(row.bytes_verified) / row.verify_seconds : 0.0;
}

// Sums the passes' own mismatches; those of the complement checks are not included, though
// wrong_words_found looks at both.
std::uint64_t total_mismatches(const SweepResult& result)
{
    std::uint64_t total = 0;
    for (const PassResult& pass : result.passes)
        total += pass.mismatches;
    return total;
}

bool wrong_words_found(const SweepResult& result)
{
    for (const PassResult& pass : result.passes) {
        if (pass.mismatches > 0 || pass.complement.mismatches > 0)
            return true;
    }
    return false;
}

bool passed(const SweepResult& result)
{
    return verdict(result) == Verdict::Pass;
}

Verdict verdict(const SweepResult& result)
{
    // The rows of the table in mismatch_analysis.h, in order.
    if (!result.hardware_faults.empty())
        return Verdict::Fail;
    if (wrong_words_found(result))
        return Verdict::Fail;
    if (!result.error.empty())
        return Verdict::Error;
    if (result.aborted)
        return Verdict::Aborted;
    return result.completed ? Verdict::Pass : Verdict::Error;
}

const char* run_ended_by(const SweepResult& result)
{
    if (result.aborted)
        return "stop";
    if (!result.error.empty())
        return "error";
    if (!result.completed)
        return result.hardware_faults.empty() ? "error" : "card-fault";
    return result.stopped_on_failure ? "failing-sweep" : "plan";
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
    analysis.regions = result.regions;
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
        row->passes += passes_of(pass);
        row->bytes_verified += pass.bytes_verified;
        row->mismatches += pass.mismatches;
        row->verify_seconds += pass.verify_seconds;

        add_bit_counts(bits, pass.bit_counts);
        add_bit_counts(bits, pass.complement.bit_counts);
        evidence.add(pass);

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
        analysis.screen_only.mismatches += pass.screen_only.mismatches;
        analysis.screen_only.bits |= pass.screen_only.bits;
        if (analysis.screen_only.disagreement.empty())
            analysis.screen_only.disagreement = pass.screen_only.disagreement;

        for (const MaskCount& mask : pass.xor_masks) {
            auto known = std::find_if(analysis.xor_masks.begin(), analysis.xor_masks.end(),
                                      [&mask](const MaskCount& m) { return m.mask == mask.mask; });
            if (known != analysis.xor_masks.end())
                known->count += mask.count;
            else if (analysis.xor_masks.size() < run_wide_masks)
                analysis.xor_masks.push_back(mask);
        }
    }

    const SecondReadCounts& again = analysis.second_read;
    const std::uint64_t reread = again.stored + again.read_only + again.changing;
    analysis.dead_memory = again.changing > 0 && 2 * again.changing > reread;
    for (auto& entry : bits) {
        entry.second.stuck = evidence.holds_for(entry.second);
        analysis.bit_verdicts.push_back(entry.second);
    }
    return analysis;
}

// Bits are named from the lowest up: 0x00100008 gives "bits 3, 20", 0x00000008 gives "bit 3".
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
        // The separator goes before each number but the first, so an empty list gives an empty
        // text.
        if (i != 0)
            text += ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}
