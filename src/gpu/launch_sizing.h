// How many words each launch of the device kernels covers. A card that
// drives a display stops any kernel that runs past its watchdog (about 2 s
// on Windows) and loses the context with it, so a launch is sized by what
// launches took: the first ones are small, the next grow towards about
// 100 ms, and a card whose watchdog is on never gets more than a bound that
// keeps even a three-multiprocessor card on garbage memory well under it.
#pragma once

#include <cstdint>

// What the driver says of the card.
struct LaunchCard {
    unsigned sm_count = 0;  // 0: not known
    bool watchdog = false;  // CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT
};

class LaunchSizer {
public:
    static constexpr double target_seconds = 0.1;
    static constexpr std::uint64_t first_words = 1ull << 18;          // 1 MiB
    static constexpr std::uint64_t fewest_words = 1ull << 16;
    static constexpr std::uint64_t most_words = 1ull << 28;           // 1 GiB
    static constexpr std::uint64_t watchdog_words_per_sm = 1ull << 24;  // 64 MiB
    static constexpr unsigned block_threads = 256;
    static constexpr unsigned blocks_per_sm = 8;
    // A lane gathers its counts for up to 255 words before its warp adds
    // them up; fewer blocks for a small launch keep that work rare.
    static constexpr std::uint64_t words_per_lane = 256;

    explicit LaunchSizer(LaunchCard card = LaunchCard());

    // Words for the next launch (a launch may cover fewer: the rest of a range).
    std::uint64_t next_words() const { return next_; }
    std::uint64_t ceiling() const;
    // A launch of `words` took `seconds` from its start to its end.
    void measured(std::uint64_t words, double seconds);
    // Blocks of block_threads for a launch of `words`.
    unsigned blocks_for(std::uint64_t words) const;

private:
    LaunchCard card_;
    std::uint64_t next_;
};
