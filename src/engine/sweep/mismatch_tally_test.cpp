// Mismatch counting on memory that reads back wrong, from a few words to
// every word: the engine (tiles, slices on worker threads, merges) must give
// exactly what counting each wrong word in address order gives.
#include "engine/sweep/mismatch_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/test_support/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"

namespace {

const std::uint64_t mib = 1ull << 20;

// Counting word by word, every list searched front to back: slow, plain, and
// the meaning of the statistics.
void count_word_by_word(PassResult& pass, std::uint64_t offset, std::uint32_t expected, std::uint32_t actual)
{
    ++pass.mismatches;
    if (pass.first_mismatches.size() < 12)
        pass.first_mismatches.push_back({offset, expected, actual});
    const std::uint32_t x = expected ^ actual;
    auto mask = std::find_if(pass.xor_masks.begin(), pass.xor_masks.end(),
                             [x](const MaskCount& m) { return m.mask == x; });
    if (mask != pass.xor_masks.end())
        ++mask->count;
    else if (pass.xor_masks.size() < 32)
        pass.xor_masks.push_back({x, 1});
    for (std::uint32_t b = 0; b < 32; ++b) {
        if (((x >> b) & 1u) == 0)
            continue;
        const std::uint32_t level = (actual >> b) & 1u;
        auto entry = std::find_if(pass.bit_counts.begin(), pass.bit_counts.end(),
                                  [b, level](const BitCount& c) { return c.bit == b && c.value == level; });
        if (entry != pass.bit_counts.end())
            ++entry->count;
        else
            pass.bit_counts.push_back({b, level, 1});
    }
}

std::string statistics(const PassResult& pass)
{
    std::ostringstream out;
    out << pass.pattern_name << " verified=" << pass.bytes_verified << " mismatches=" << pass.mismatches << "\n";
    for (const Mismatch& m : pass.first_mismatches)
        out << "  at " << m.offset << " " << m.expected << " " << m.actual << "\n";
    for (const MaskCount& m : pass.xor_masks)
        out << "  mask " << m.mask << " x" << m.count << "\n";
    for (const BitCount& b : pass.bit_counts)
        out << "  bit " << b.bit << "=" << b.value << " x" << b.count << "\n";
    return out.str();
}

std::uint32_t scramble(std::uint64_t n)
{
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdull;
    n ^= n >> 33;
    return static_cast<std::uint32_t>(n);
}

// Memory whose words read back XORed with damage(word index), the same on
// every read; 0 leaves a word intact. Optionally sets a flag once a read is done.
class DamagedBackend : public SimulatedMemoryBackend {
public:
    std::function<std::uint32_t(std::uint64_t)> damage;
    std::atomic<bool>* stop_after_read = nullptr;

    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override
    {
        if (!SimulatedMemoryBackend::read(offset, out, bytes, error))
            return false;
        std::uint32_t* words = static_cast<std::uint32_t*>(out);
        for (std::uint64_t i = 0; i < bytes / 4; ++i)
            words[i] ^= damage(offset / 4 + i);
        if (stop_after_read != nullptr)
            *stop_after_read = true;
        return true;
    }
};

std::uint32_t expected_word(const TestPattern& pattern, std::uint64_t index)
{
    return pattern.kind == AddressAsData ? static_cast<std::uint32_t>(index) : pattern.value;
}

TEST(MismatchCounting, EngineMatchesWordByWordCountingOnDamagedMemory)
{
    const std::uint64_t bytes = 8 * mib;
    const std::uint64_t chunk_words = mib;  // 4 MiB chunks
    struct Case {
        const char* name;
        std::function<std::uint32_t(std::uint64_t)> damage;
    };
    const Case cases[] = {
        {"every word garbage", [](std::uint64_t i) { return scramble(i) | 1u; }},
        {"every 1000th word", [](std::uint64_t i) { return i % 1000 == 7 ? scramble(i) | 1u : 0u; }},
        {"a few wrong words per tile, then many",
         [](std::uint64_t i) { return i % (i < chunk_words ? 300 : 200) == 0 ? scramble(i) | 2u : 0u; }},
        // One mask in the first half of each chunk; 40 in the second, then
        // the first one again: a slice after the first meets more masks than
        // it has room for, and then one the pass keeps.
        {"40 masks in the second half of a chunk",
         [](std::uint64_t i) {
             const std::uint64_t at = i % chunk_words;
             if (at < chunk_words / 2 || (at > chunk_words * 3 / 4 && i % 3 == 1))
                 return i % 5000 == 1 ? 0x10u : 0u;
             return i % 3 == 0 ? 0x100u << (i / 6 % 20) | (i % 2 ? 1u : 0x80000000u) : 0u;
         }},
        {"one bit at both levels", [](std::uint64_t i) { return i % 2 == 0 ? 0x00010000u : 0u; }},
    };
    const TestPattern patterns[] = {
        {"checkerboard (0x55555555)", Constant, 0x55555555u, 0},
        {"address-as-data", AddressAsData, 0, 0},
    };
    for (const Case& c : cases) {
        DamagedBackend backend;
        backend.damage = c.damage;
        std::string error;
        ASSERT_TRUE(backend.allocate(bytes, error));
        SweepPlan plan;
        plan.patterns.assign(std::begin(patterns), std::end(patterns));
        plan.chunk_bytes = chunk_words * 4;
        plan.stop_on_failing_pass = false;
        const SweepResult result = SweepEngine(&backend, nullptr, {}).run_sweep(plan);
        ASSERT_TRUE(result.completed) << c.name << ": " << result.error;
        ASSERT_EQ(result.passes.size(), 2u) << c.name;

        for (std::size_t p = 0; p < 2; ++p) {
            PassResult expected;
            expected.pattern_name = patterns[p].name;
            expected.bytes_verified = bytes;
            for (std::uint64_t i = 0; i < bytes / 4; ++i) {
                const std::uint32_t want = expected_word(patterns[p], i);
                const std::uint32_t got = want ^ c.damage(i);
                if (got != want)
                    count_word_by_word(expected, 4 * i, want, got);
            }
            EXPECT_EQ(statistics(result.passes[p]), statistics(expected)) << c.name;
        }
    }
}

// The contract the engine's slices rely on: tallies of consecutive stretches
// merged in order equal one tally of the whole, except that a later stretch
// that had to drop a mask says so and is counted again on its own.
TEST(MismatchTally, StretchesMergedInOrderEqualOneTally)
{
    std::vector<std::uint32_t> actual(4000);
    std::vector<std::uint32_t> expected(actual.size(), 0xAAAAAAAAu);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // 20 masks early, then 60 more from word 2000 on.
        const std::uint32_t x = i < 2000 ? (i % 7 == 0 ? 1u << (i % 20) : 0u) : scramble(i % 60) | 1u;
        actual[i] = expected[i] ^ x;
    }
    PassResult whole;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i])
            count_word_by_word(whole, 4 * i, expected[i], actual[i]);
    }

    const std::size_t splits[] = {1, 1000, 1999, 2000, 2500, 3999};
    bool counted_again = false;
    for (std::size_t split : splits) {
        PassResult pass;
        MismatchTally early(pass);
        MismatchTally late(pass);
        early.add_tile(0, actual.data(), expected.data(), split, true);
        late.add_tile(4 * split, actual.data() + split, expected.data() + split, actual.size() - split, true);
        early.merge_into(pass);
        if (late.exact_after_others()) {
            late.merge_into(pass);
        } else {
            counted_again = true;
            MismatchTally again(pass);
            again.add_tile(4 * split, actual.data() + split, expected.data() + split, actual.size() - split, true);
            again.merge_into(pass);
        }
        EXPECT_EQ(statistics(pass), statistics(whole)) << "split at " << split;
    }
    EXPECT_TRUE(counted_again) << "a late stretch with more new masks than room must say so";
}

TEST(MismatchCounting, StopDuringTheComparisonOfALargeGarbageChunkIsSeenWithin64MiB)
{
    DamagedBackend backend;
    backend.damage = [](std::uint64_t i) { return scramble(i) | 1u; };
    std::atomic<bool> stop{false};
    backend.stop_after_read = &stop;  // set while the one chunk is being read
    std::string error;
    const std::uint64_t bytes = 68 * mib;
    ASSERT_TRUE(backend.allocate(bytes, error));
    SweepPlan plan;
    plan.patterns = {{"all zeros (0x00000000)", Constant, 0, 0}};
    plan.chunk_bytes = bytes;
    const SweepResult result = SweepEngine(&backend, &stop, {}).run_sweep(plan);
    EXPECT_TRUE(result.aborted);
    ASSERT_EQ(result.passes.size(), 1u);
    const PassResult& pass = result.passes[0];
    EXPECT_LE(pass.bytes_verified, 64 * mib);
    EXPECT_LT(pass.bytes_verified, bytes);
    EXPECT_EQ(pass.mismatches, pass.bytes_verified / 4) << "the statistics cover what was verified";
}

}  // namespace
