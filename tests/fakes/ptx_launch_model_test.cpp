// What the duration model of the fake driver says of the verify kernel on a
// small card whose memory is all garbage, against clean memory, and of the
// kernel it replaced (one shared atomic per lane and wrong bit, kept here
// as per_lane_verify.ptx).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/launch_sizing.h"
#include "gpu/cuda/memory_kernels.h"
#include "ptx_interpreter.h"

namespace {

class FlatMemory : public ptx::GlobalMemory {
public:
    FlatMemory(std::uint64_t words, std::uint64_t chunk_words)
        : words_(words), scratch_(verify_counter_count * 2 + words / chunk_words + 1)
    {
    }
    bool load(std::uint64_t address, void* out, unsigned bytes) override
    {
        unsigned char* at = locate(address, bytes);
        if (at != nullptr) std::memcpy(out, at, bytes);
        return at != nullptr;
    }
    bool store(std::uint64_t address, const void* in, unsigned bytes) override
    {
        unsigned char* at = locate(address, bytes);
        if (at != nullptr) std::memcpy(at, in, bytes);
        return at != nullptr;
    }
    std::uint64_t base() const { return reinterpret_cast<std::uint64_t>(words_.data()); }
    std::uint64_t scratch() const { return reinterpret_cast<std::uint64_t>(scratch_.data()); }
    std::vector<std::uint32_t>& words() { return words_; }
    std::uint64_t scratch_word(std::size_t i) const { return scratch_[i]; }

private:
    unsigned char* locate(std::uint64_t address, unsigned bytes)
    {
        const std::uint64_t w = base(), s = scratch();
        if (address >= w && address + bytes <= w + words_.size() * 4) return reinterpret_cast<unsigned char*>(address);
        if (address >= s && address + bytes <= s + scratch_.size() * 8) return reinterpret_cast<unsigned char*>(address);
        return nullptr;
    }
    std::vector<std::uint32_t> words_;
    std::vector<std::uint64_t> scratch_;
};

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one verify launch over `words` words, clean or garbage, costs.
ptx::LaunchCount verify_launch(const std::string& ptx, bool garbage, std::uint64_t words, unsigned grid)
{
    ptx::Module module;
    std::string error;
    EXPECT_TRUE(module.parse(ptx, error)) << error;
    const std::uint64_t chunk_words = 1 << 18;
    FlatMemory memory(words, chunk_words);
    std::uint32_t value = 0xAAAAAAAAu;
    for (std::uint64_t w = 0; w < words; ++w)
        memory.words()[w] = garbage ? static_cast<std::uint32_t>((w + 1) * 0x9E3779B97F4A7C15ull >> 32) : value;
    std::uint64_t base = memory.base(), first = 0, count = words, chunk = chunk_words;
    std::uint64_t counters = memory.scratch(), flags = memory.scratch() + verify_counter_count * 8;
    std::uint32_t mode = 0;
    void* parameters[] = {&base, &first, &count, &mode, &value, &chunk, &counters, &flags};
    ptx::LaunchCount launch;
    EXPECT_TRUE(module.run(verify_kernel_name, grid, 256, parameters, memory, launch, error)) << error;
    EXPECT_EQ(memory.scratch_word(0), garbage ? words : 0u);
    return launch;
}

// Modelled seconds of a launch over 2^28 words (1 GiB), from a sample.
double seconds_per_gib(const ptx::CardModel& card, const ptx::LaunchCount& sample, std::uint64_t words)
{
    return (card.seconds(sample) - card.launch_seconds) * static_cast<double>(1ull << 28) / static_cast<double>(words);
}

TEST(LaunchModel, GarbageOnASmallCardStaysWellUnderTheWatchdog)
{
    const double watchdog = 2.0;
    ptx::CardModel three_sms;  // the model's default card
    ptx::CardModel one_sm;
    one_sm.sm_count = 1;
    const std::string per_lane = read_text(std::string(FAKES_SOURCE_DIR) + "/per_lane_verify.ptx");
    const std::string shipped(memory_kernels_ptx, memory_kernels_ptx_size);

    // The replaced kernel, as it was launched: 1 GiB over 32768 blocks,
    // eight words a lane. On three SMs that took over half the watchdog's
    // time; on one it passed it.
    const std::uint64_t old_words = 16 * 256 * 8;
    const ptx::LaunchCount old_launch = verify_launch(per_lane, true, old_words, 16);
    const double old_three = seconds_per_gib(three_sms, old_launch, old_words);
    EXPECT_GT(old_three, watchdog / 2);
    EXPECT_GT(seconds_per_gib(one_sm, old_launch, old_words), watchdog);

    // The shipped kernel with the grid the launch sizing gives it: its
    // lanes count many words before their warp adds them up.
    const LaunchSizer sizer(LaunchCard{3, true});
    const std::uint64_t words = 3 * 256 * 300;
    const ptx::LaunchCount garbage = verify_launch(shipped, true, words, 3);
    const ptx::LaunchCount clean = verify_launch(shipped, false, words, 3);
    const double garbage_gib = seconds_per_gib(three_sms, garbage, words);
    const double clean_gib = seconds_per_gib(three_sms, clean, words);
    // Garbage costs a small factor over clean memory.
    EXPECT_LT(garbage_gib, 2 * clean_gib) << garbage_gib << " s against " << clean_gib << " s a GiB";
    // The largest launch the sizing allows on this card, even of the old
    // kernel over garbage, is well under the watchdog.
    const double ceiling_gib = static_cast<double>(sizer.ceiling()) / static_cast<double>(1ull << 28);
    EXPECT_LT(ceiling_gib * old_three, watchdog / 4);
    EXPECT_LT(ceiling_gib * garbage_gib, LaunchSizer::target_seconds);
}

}  // namespace
