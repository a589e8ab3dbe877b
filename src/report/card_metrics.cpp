#include "report/card_metrics.h"

#include "engine/mismatch_analysis.h"
#include "engine/sweep/residency_check.h"

namespace {

// The sum of the figures that were read; false when none was.
bool read_sum(const HealthFigure& a, const HealthFigure& b, std::uint64_t& sum)
{
    sum = (a.read ? a.value : 0) + (b.read ? b.value : 0);
    return a.read || b.read;
}

// The card's records after the run, or before it when the later read failed.
const MemoryHealth* latest_health(const ReportContext& context)
{
    if (context.telemetry_after.found) return &context.telemetry_after.memory_health;
    if (context.telemetry_before.found) return &context.telemetry_before.memory_health;
    return nullptr;
}

}  // namespace

CardMetrics tested_card_metrics(const SweepResult& result, const ReportContext& context, const RunFacts& facts,
                                double end_time_seconds)
{
    CardMetrics card;
    card.gpu = std::to_string(facts.device_index);
    card.bus_id = context.pci_bus_id;
    card.uuid = context.identity.uuid;
    card.name = context.device_name;
    card.verdict = verdict_word(verdict(result));
    card.api = facts.api;
    card.tested = true;
    card.errors = total_mismatches(result);
    card.tested_bytes = context.buffer_bytes;
    card.verified_bytes = vram_bytes_verified(result);
    for (const BitVerdict& bit : analyse(result).bit_verdicts) ++(bit.stuck ? card.stuck_bits : card.unstable_bits);
    card.duration_seconds = result.elapsed_seconds;
    if (const MemoryHealth* health = latest_health(context)) {
        card.has_retired_pages = read_sum(health->retired_single_bit, health->retired_double_bit, card.retired_pages);
        card.has_remapped_rows =
            read_sum(health->remapped_corrected, health->remapped_uncorrected, card.remapped_rows);
    }
    card.end_time_seconds = end_time_seconds;
    return card;
}

CardMetrics not_tested_card_metrics(const NotTestedFacts& facts, double end_time_seconds)
{
    CardMetrics card;
    if (facts.has_gpu) {
        card.gpu = std::to_string(facts.gpu_index);
        card.bus_id = facts.gpu_bus_id;
        card.uuid = facts.gpu_uuid;
        card.name = facts.gpu_name;
    }
    card.verdict = "NOT_TESTED";
    card.end_time_seconds = end_time_seconds;
    return card;
}
