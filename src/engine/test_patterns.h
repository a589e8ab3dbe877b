// What a test run writes: patterns, the two fixed pattern lists, the four
// test profiles, and the plan that the sweep engine executes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum PatternKind : std::int32_t {
    Constant = 0,       // every word holds `value`
    AddressAsData = 1,  // every word holds its own word index (mod 2^32)
    BitWalk = 2,        // every word holds `value`, a single set bit
};

struct TestPattern {
    std::string name;
    PatternKind kind = Constant;
    std::uint32_t value = 0;
    std::int32_t bit = 0;
};

// Label of the engine's per-pass status line.
std::string display_label(const TestPattern& pattern);

// Where passes are verified, for a backend that has a device screen: on the
// device once it has proved itself and on the host otherwise (Auto), on the
// device or not at all (Gpu: a run that cannot use it ends in an error), or
// on the host alone, running no device kernel (Host).
enum class VerifyOn { Auto, Gpu, Host };

// "auto", "gpu", "host"; and back from such a word, in any letter case.
const char* verify_word(VerifyOn verify_on);
bool parse_verify_word(const std::string& word, VerifyOn& verify_on);

struct SweepPlan {
    std::vector<TestPattern> patterns;
    std::int32_t sweeps = 1;               // ignored when duration_seconds > 0
    bool replicate_pass = false;           // device-side copy before verifying
    double duration_seconds = 0;           // heat soak when > 0
    // The share of a heat soak's time its residency checks may take: a
    // sweep starts with a check again only while they have taken no more.
    double recheck_share = 0.05;
    std::uint64_t chunk_bytes = 64ull << 20;
    // The run ends with the sweep of its first failing pass; false (keep
    // going) runs the whole plan whatever it finds.
    bool stop_on_failing_pass = true;
    // Map where the wrong words lie, and read the chunks that held them a
    // second time to tell stored from read errors.
    bool diagnose = false;
    VerifyOn verify_on = VerifyOn::Auto;
};

struct TestProfile {
    std::string name;
    std::string description;
    std::int32_t sweeps = 1;
    bool replicate_pass = false;
    bool extended = false;   // extended pattern list instead of the core one
    bool heat_soak = false;  // duration comes from the user's minutes
};

// The four profiles, Quick, Standard, Thorough and Heat soak, in that order.
const std::vector<TestProfile>& test_profiles();

std::vector<TestPattern> core_patterns();      // 4 constant patterns
std::vector<TestPattern> extended_patterns();  // core, address, 32 bit-walks

// Plan for one profile over `tested_bytes`; `minutes` counts only for a heat
// soak. The chunk is 1/64 of the buffer, kept between 4 MiB and 64 MiB;
// failing passes are diagnosed.
SweepPlan make_plan(const TestProfile& profile, std::uint64_t tested_bytes, std::int32_t minutes);
