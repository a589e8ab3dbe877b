#include "engine/sweep/pass_list_bound.h"

#include <algorithm>
#include <utility>

namespace {

bool found_wrong_words(const PassResult& pass)
{
    return pass.mismatches > 0 || pass.complement.mismatches > 0 || pass.screen_only.mismatches > 0;
}

bool in_first_minutes(const PassResult& pass)
{
    return pass.begun_seconds < every_pass_seconds && pass.number <= every_pass_limit;
}

bool kept_whole(const PassResult& pass)
{
    return pass.summary.is_summary || found_wrong_words(pass) || in_first_minutes(pass);
}

// A summary of `pass` alone.
PassResult summary_of(const PassResult& pass)
{
    PassResult summary;
    summary.pattern_name = pass.pattern_name;
    summary.value = pass.value;
    summary.sweep = pass.sweep;
    summary.number = pass.number;
    summary.begun_seconds = pass.begun_seconds;
    summary.summary.is_summary = true;
    summary.summary.passes = 0;
    summary.summary.fastest_write_seconds = pass.write_seconds;
    summary.summary.slowest_write_seconds = pass.write_seconds;
    summary.summary.fastest_verify_seconds = pass.verify_seconds;
    summary.summary.slowest_verify_seconds = pass.verify_seconds;
    return summary;
}

// The pattern's summary among those after the last whole pass, made at the
// end of the list when there is none. Looking no further back keeps the
// records in the passes' order and the look short (one summary a pattern).
PassResult& summary_for(std::vector<PassResult>& passes, const PassResult& pass)
{
    for (auto it = passes.rbegin(); it != passes.rend() && it->summary.is_summary; ++it) {
        if (it->pattern_name == pass.pattern_name) return *it;
    }
    passes.push_back(summary_of(pass));
    return passes.back();
}

}  // namespace

void fold_pass(PassResult& summary, const PassResult& pass)
{
    PassSummary& folded = summary.summary;
    folded.passes += 1;
    folded.last_number = pass.number;
    folded.last_sweep = pass.sweep;
    folded.fastest_write_seconds = std::min(folded.fastest_write_seconds, pass.write_seconds);
    folded.slowest_write_seconds = std::max(folded.slowest_write_seconds, pass.write_seconds);
    folded.fastest_verify_seconds = std::min(folded.fastest_verify_seconds, pass.verify_seconds);
    folded.slowest_verify_seconds = std::max(folded.slowest_verify_seconds, pass.verify_seconds);
    summary.bytes_verified += pass.bytes_verified;
    summary.write_seconds += pass.write_seconds;
    summary.replicate_seconds += pass.replicate_seconds;
    summary.verify_seconds += pass.verify_seconds;
    summary.wrote_0 |= pass.wrote_0;
    summary.wrote_1 |= pass.wrote_1;
    summary.wrote_word_indices = summary.wrote_word_indices || pass.wrote_word_indices;
}

void add_pass_bounded(std::vector<PassResult>& passes, PassResult pass)
{
    if (!passes.empty() && !kept_whole(passes.back())) {
        const PassResult previous = std::move(passes.back());
        passes.pop_back();
        fold_pass(summary_for(passes, previous), previous);
    }
    passes.push_back(std::move(pass));
}

std::int32_t passes_of(const PassResult& pass)
{
    return pass.summary.is_summary ? pass.summary.passes : 1;
}

std::int32_t next_pass_number(const std::vector<PassResult>& passes)
{
    return passes.empty() ? 1 : passes.back().number + 1;
}
