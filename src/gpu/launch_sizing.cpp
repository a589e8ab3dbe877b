#include "gpu/launch_sizing.h"

#include <algorithm>

LaunchSizer::LaunchSizer(LaunchCard card) : card_(card), next_(std::min(first_words, ceiling())) {}

std::uint64_t LaunchSizer::ceiling() const
{
    if (!card_.watchdog) return most_words;
    // Garbage costs the kernels instructions, which a card spreads over its
    // multiprocessors; a card that does not say how many is taken as one.
    const std::uint64_t sms = std::max(1u, card_.sm_count);
    return std::min(most_words, sms * watchdog_words_per_sm);
}

void LaunchSizer::measured(std::uint64_t words, double seconds)
{
    if (words == 0) return;
    const double fits = seconds > 0 ? static_cast<double>(words) * target_seconds / seconds : 1e300;
    std::uint64_t next = next_;
    if (seconds > target_seconds) {
        next = static_cast<std::uint64_t>(fits);  // shrink at once
    } else {
        // Grow at most fourfold a launch, so that a rate measured on little
        // work is checked on more before it is trusted. A small launch (a
        // range's tail, a single word) says more of the launch's overhead
        // than of the kernel, and shrinks nothing.
        const double grown = std::min(fits, 4.0 * static_cast<double>(words));
        if (grown > static_cast<double>(next)) next = static_cast<std::uint64_t>(std::min(grown, 1e18));
    }
    next_ = std::clamp(next, std::min(fewest_words, ceiling()), ceiling());
}

unsigned LaunchSizer::blocks_for(std::uint64_t words) const
{
    const std::uint64_t per_block = std::uint64_t(block_threads) * words_per_lane;
    const std::uint64_t wanted = std::max<std::uint64_t>(1, (words + per_block - 1) / per_block);
    const std::uint64_t most = std::uint64_t(std::max(1u, card_.sm_count == 0 ? 16u : card_.sm_count)) * blocks_per_sm;
    return static_cast<unsigned>(std::min(wanted, most));
}
