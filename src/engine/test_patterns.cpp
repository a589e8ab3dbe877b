/*
 * Turns a profile and a buffer size into the plan of a sweep: the profile picks the pattern list,
 * the sweep count and replication, and the size sets the chunk. The extended list is built on the
 * core one, so a change to the core patterns reaches both. The words for where to verify sit in
 * one table read in both directions, which keeps the two conversions in step.
 */
#include "engine/test_patterns.h"

#include "console/format.h"

#include <algorithm>

std::string display_label(const TestPattern& pattern)
{
    switch (pattern.kind) {
    case AddressAsData:
        return "address-as-data (word index)";
    case BitWalk:
        // Built from `bit`, so a bit-walk pattern's own name plays no part in its label.
        return "bit-walk 1<<" + std::to_string(pattern.bit);
    default:
        return pattern.name;
    }
}

const std::vector<TestProfile>& test_profiles()
{
    static const std::vector<TestProfile> profiles = {
        {"Quick", "4 core patterns, 1 pass", 1, false, false, false},
        {"Standard", "4 core patterns x3 + device-side replication", 3, true, false, false},
        {"Thorough", "core x2 + replication + address pattern + 32-step bit-walk", 2, true, true, false},
        {"Heat soak", "standard sweep, repeated for a chosen duration", 1, true, false, true},
    };
    return profiles;
}

std::vector<TestPattern> core_patterns()
{
    return {
        {"all zeros (0x00000000)", Constant, 0x00000000u, 0},
        {"all ones (0xFFFFFFFF)", Constant, 0xFFFFFFFFu, 0},
        {"checkerboard (0xAAAAAAAA)", Constant, 0xAAAAAAAAu, 0},
        {"checkerboard (0x55555555)", Constant, 0x55555555u, 0},
    };
}

std::vector<TestPattern> extended_patterns()
{
    std::vector<TestPattern> patterns = core_patterns();
    patterns.push_back({"address-as-data", AddressAsData, 0, 0});
    // The shifted 1 is unsigned, so bit 31 gives 0x80000000 without overflowing a signed number.
    for (std::int32_t bit = 0; bit < 32; ++bit)
        patterns.push_back({"bit-walk 1<<" + std::to_string(bit), BitWalk, 1u << bit, bit});
    return patterns;
}

SweepPlan make_plan(const TestProfile& profile, std::uint64_t tested_bytes, std::int32_t minutes)
{
    const std::uint64_t min_chunk = 4ull << 20;
    const std::uint64_t max_chunk = 64ull << 20;

    // `verify_on` is not set below and keeps the plan's default, Auto.
    SweepPlan plan;
    plan.patterns = profile.extended ? extended_patterns() : core_patterns();
    plan.sweeps = profile.sweeps;
    plan.replicate_pass = profile.replicate_pass;
    plan.stop_on_failing_pass = true;
    plan.diagnose = true;
    // A heat soak of 0 minutes gives 0 here, and the plan then goes by its sweep count.
    plan.duration_seconds = profile.heat_soak ? minutes * 60.0 : 0.0;
    // 320 MiB gives a chunk of 5 MiB; 128 MiB would give 2 MiB and is raised to 4 MiB.
    plan.chunk_bytes = std::min(std::max(tested_bytes / 64, min_chunk), max_chunk);
    return plan;
}

namespace {

const struct {
    VerifyOn verify_on;
    const char* word;
} verify_words[] = {{VerifyOn::Auto, "auto"}, {VerifyOn::Gpu, "gpu"}, {VerifyOn::Host, "host"}};

}  // namespace

const char* verify_word(VerifyOn verify_on)
{
    for (const auto& entry : verify_words)
        if (entry.verify_on == verify_on)
            return entry.word;
    return "auto";
}

// An unknown word returns false and leaves `verify_on` as it was.
bool parse_verify_word(const std::string& word, VerifyOn& verify_on)
{
    for (const auto& entry : verify_words)
        if (to_lower(word) == entry.word) {
            verify_on = entry.verify_on;
            return true;
        }
    return false;
}
