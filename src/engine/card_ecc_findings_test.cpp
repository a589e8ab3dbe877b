// The card's own ECC records judged over a run: what rose or turned on
// during it fails the run or warns, what was there before does not, and a
// figure not read both times proves nothing unless the run's samples saw it.
#include "engine/card_ecc_findings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/mismatch_analysis.h"

namespace {

// A card that answered both reads with nothing to report: each listed figure is marked as read and
// stands at 0, so a case sets only what it wants changed.
TelemetrySnapshot card_with_ecc()
{
    TelemetrySnapshot s;
    s.found = true;
    s.has_ecc_corrected = s.has_ecc_uncorrected = true;
    MemoryHealth& h = s.memory_health;
    // The loop goes through pointers so that one assignment serves all these fields. A figure
    // missing from this list keeps its default in both snapshots, and a case that relies on it
    // must set its read flag itself.
    for (HealthFigure* f : {&h.retired_single_bit, &h.retired_double_bit, &h.retirement_pending,
                            &h.remapped_corrected, &h.remapped_uncorrected, &h.remapping_pending,
                            &h.remapping_failed, &h.ecc_lifetime_corrected, &h.ecc_lifetime_uncorrected})
        *f = HealthFigure{true, 0};
    return s;
}

// What the judgement is given: the two snapshots, the run's samples and the
// result so far.
struct Judged {
    // Both snapshots start out equal, so a rise exists only where a case makes one.
    TelemetrySnapshot before = card_with_ecc();
    TelemetrySnapshot after = card_with_ecc();
    std::vector<TelemetrySample> samples;
    SweepResult result;

    // Appends one sample per count, in the order given, as if taken one after another during the
    // run. Only the uncorrected count is set; the other fields keep their defaults.
    void sample_uncorrected(std::initializer_list<std::uint64_t> counts)
    {
        for (std::uint64_t count : counts) {
            samples.emplace_back();
            samples.back().ecc_uncorrected = count;
        }
    }
};

}  // namespace

// Each case alters a fresh Judged, hands it to judge_card_ecc and compares the texts that come
// back word for word, so rewording a finding means changing the table too.
TEST(CardEcc, WhatRoseOrTurnedOnDuringTheRunFailsOrWarns)
{
    // `faults` and `warnings` are the complete lists expected, in order; an empty list demands
    // that nothing was reported.
    struct Case {
        const char* name;
        std::function<void(Judged&)> change;
        std::vector<std::string> faults;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"nothing changed", [](Judged&) {}, {}, {}},
        {"uncorrected errors this session",
         [](Judged& r) { r.before.ecc_uncorrected = 2, r.after.ecc_uncorrected = 5; },
         {"uncorrected ECC errors (driver session) rose from 2 to 5 during the run"}, {}},
        {"uncorrected errors over the card's life",
         [](Judged& r) { r.after.memory_health.ecc_lifetime_uncorrected.value = 1; },
         {"uncorrected ECC errors (lifetime) rose from 0 to 1 during the run"}, {}},
        {"a double-bit retirement and its pending flag",
         [](Judged& r) {
             // The double-bit retirement is itself evidence of an uncorrectable error, so the
             // pending flag beside it lands among the faults, and without a count in parentheses.
             r.after.memory_health.retired_double_bit.value = 1;
             r.after.memory_health.retirement_pending.value = 1;
         },
         {"pages retired after double-bit errors rose from 0 to 1 during the run",
          "a page retirement is pending after the run"},
         {}},
        {"a single-bit retirement turning pending",
         [](Judged& r) {
             // The figure starts at 1 to tell the rise from the total: the pending warning names
             // the 2 pages retired after the run, not the one that was added.
             r.before.memory_health.retired_single_bit.value = 1;
             r.after.memory_health.retired_single_bit.value = 2;
             r.after.memory_health.retirement_pending.value = 1;
         },
         {},
         {"pages retired after single-bit errors rose from 1 to 2 during the run",
          "a page retirement is pending after the run (2 pages retired after single-bit errors)"}},
        {"a row remapped for an uncorrectable error, pending",
         [](Judged& r) {
             // The same rule as for double-bit pages, on cards that remap rows: an uncorrectable
             // cause makes the pending flag a fault.
             r.after.memory_health.remapped_uncorrected.value = 1;
             r.after.memory_health.remapping_pending.value = 1;
         },
         {"rows remapped for uncorrectable errors rose from 0 to 1 during the run",
          "a row remapping is pending after the run"},
         {}},
        {"rows remapped for correctable errors, pending",
         [](Judged& r) {
             r.after.memory_health.remapped_corrected.value = 3;
             r.after.memory_health.remapping_pending.value = 1;
         },
         {},
         {"rows remapped for correctable errors rose from 0 to 3 during the run",
          "a row remapping is pending after the run (3 rows remapped for correctable errors)"}},
        // The remapping's cause is the uncorrected errors the run saw.
        {"a remapping pending beside uncorrected errors",
         [](Judged& r) {
             r.after.ecc_uncorrected = 1;
             r.after.memory_health.remapping_pending.value = 1;
         },
         {"uncorrected ECC errors (driver session) rose from 0 to 1 during the run",
          "a row remapping is pending after the run"},
         {}},
        {"a retirement pending after a driver call answered an uncorrectable error",
         [](Judged& r) {
             // An empty fault stands in for one the sweep recorded earlier. No ECC count rises
             // here, yet the pending retirement still becomes a fault, so faults already in the
             // result count as evidence.
             r.result.hardware_faults.emplace_back();
             r.after.memory_health.retirement_pending.value = 1;
         },
         {"a page retirement is pending after the run"}, {}},
        {"a remapping pending whose rows could not be counted",
         [](Judged& r) {
             // Without the after-read there is no number of rows to name, so the warning is kept
             // but loses its parentheses.
             r.after.memory_health.remapped_corrected.read = false;
             r.after.memory_health.remapping_pending.value = 1;
         },
         {}, {"a row remapping is pending after the run"}},
        {"a remapping failed", [](Judged& r) { r.after.memory_health.remapping_failed.value = 1; },
         {"a row remapping failed after the run"}, {}},
        {"corrected errors",
         [](Judged& r) {
             // The session and lifetime counts are judged separately: each gets its own line, the
             // session's first, even when the same errors may lie behind both.
             r.after.ecc_corrected = 7;
             r.after.memory_health.ecc_lifetime_corrected.value = 9;
         },
         {},
         {"corrected ECC errors (driver session) rose from 0 to 7 during the run",
          "corrected ECC errors (lifetime) rose from 0 to 9 during the run"}},
        // The card's history is shown elsewhere; it is not this run's finding.
        {"retirement and remapping already pending before the run",
         [](Judged& r) {
             // The flags are set on both sides, so neither turned on during the run.
             for (TelemetrySnapshot* s : {&r.before, &r.after}) {
                 s->memory_health.retirement_pending.value = 1;
                 s->memory_health.remapping_pending.value = 1;
             }
         },
         {}, {}},
        // A figure not read both times proves nothing: absent is not 0.
        {"figures read only after the run",
         [](Judged& r) {
             // The two kinds of figure are marked unread differently: session counts by a `has_`
             // flag of the snapshot, health figures by their own `read`. Were the missing
             // before-values taken as 0, the 3 and the 1 below would be reported.
             r.before.has_ecc_uncorrected = false;
             r.before.memory_health.remapping_failed.read = false;
             r.after.ecc_uncorrected = 3;
             r.after.memory_health.remapping_failed.value = 1;
         },
         {}, {}},
        {"no after snapshot (the card no longer answers), flat samples",
         [](Judged& r) {
             // A default snapshot plays the failed after-read. Its blank figures must not be
             // compared, and samples that stay at 0 show no rise.
             r.after = TelemetrySnapshot();
             r.sample_uncorrected({0, 0});
         },
         {}, {}},
        {"no after snapshot, the samples saw uncorrected errors rise",
         [](Judged& r) {
             // The samples supply the end figure: before is 0 and they reach 4, hence "from 0 to
             // 4".
             r.after = TelemetrySnapshot();
             r.sample_uncorrected({0, 2, 4});
         },
         {"uncorrected ECC errors (driver session) rose from 0 to 4 during the run"}, {}},
        {"a sample above the after-read",
         [](Judged& r) {
             // Here both sources exist and disagree: the samples reached 6 while the after-read
             // says 5. The higher count is the one reported.
             r.sample_uncorrected({0, 6});
             r.after.ecc_uncorrected = 5;
         },
         {"uncorrected ECC errors (driver session) rose from 0 to 6 during the run"}, {}},
    };
    for (const Case& c : cases) {
        // Names the case in every failure message of this turn of the loop.
        SCOPED_TRACE(c.name);
        Judged run;
        // A completed sweep, so that the verdict checked at the end of the loop depends on
        // hardware faults alone.
        run.result.completed = true;
        c.change(run);
        // Taken after the case's change and before the judgement, so that a fault the case put in
        // itself, such as the one standing for a driver call, is not compared with the expected
        // texts.
        const std::size_t given = run.result.hardware_faults.size();
        judge_card_ecc(run.before, run.after, run.samples, run.result);
        std::vector<std::string> faults;
        for (std::size_t i = given; i < run.result.hardware_faults.size(); ++i) {
            const HardwareFault& fault = run.result.hardware_faults[i];
            EXPECT_EQ(fault.kind, HardwareFaultKind::CardEcc);
            // A figure compared across the whole run belongs to no driver call, byte range or
            // pass, so those fields must stay unset.
            EXPECT_FALSE(fault.has_code || fault.has_offsets || fault.pass != 0);
            faults.push_back(fault.text);
        }
        EXPECT_EQ(faults, c.faults);
        EXPECT_EQ(run.result.warnings, c.warnings);
        // Uses the whole fault list, including faults given beforehand: one is enough to fail the
        // run, while warnings alone leave it passing.
        EXPECT_EQ(verdict(run.result), run.result.hardware_faults.empty() ? Verdict::Pass : Verdict::Fail);
    }
}
