#include "run/tested_size.h"

#include "engine/test_patterns.h"

namespace {

constexpr std::uint64_t demo_buffer_cap = 268435456ULL;  // 256 MiB
constexpr double verify_bytes_per_second = 10737418240.0;  // 10 GiB/s

}  // namespace

std::uint64_t share_of(std::uint64_t free_vram, int percent)
{
    const std::uint64_t bytes = free_vram * static_cast<std::uint64_t>(percent) / 100;
    return bytes - bytes % 4096;
}

int profile_count()
{
    return static_cast<int>(test_profiles().size());
}

const TestProfile& profile_row(int index)
{
    if (index < 0 || index >= profile_count()) index = default_profile;
    return test_profiles()[static_cast<std::size_t>(index)];
}

std::uint64_t compute_tested_bytes(std::uint64_t free_vram, int percent, bool demo)
{
    std::uint64_t bytes = share_of(free_vram, percent);
    if (demo && bytes > demo_buffer_cap) bytes = demo_buffer_cap;
    return bytes;
}

bool demo_cap_reached(std::uint64_t tested_bytes, bool demo)
{
    return demo && tested_bytes == demo_buffer_cap;
}

int smallest_share_that_fits(std::uint64_t free_vram, int percent)
{
    for (int choice : size_choices) {
        if (choice > percent && share_of(free_vram, choice) >= minimum_test_bytes) return choice;
    }
    return 0;
}

std::uint64_t demo_free_vram(std::uint64_t total_vram)
{
    const std::uint64_t free_vram = total_vram * 92 / 100;
    return free_vram - free_vram % 4096;
}

double estimate_seconds(std::uint64_t tested_bytes, int profile, int minutes)
{
    const TestProfile& row = profile_row(profile);
    // A heat soak runs for the minutes chosen, however fast the card is.
    if (row.heat_soak) return minutes * 60.0;
    const double patterns = row.extended ? 37.0 : 4.0;
    double seconds = patterns * static_cast<double>(tested_bytes) * row.sweeps / verify_bytes_per_second;
    if (row.replicate_pass) seconds *= 1.2;
    return seconds;
}
