/*
 * Turns free VRAM and a percentage into a page-aligned buffer size, estimates how long a profile
 * takes on it, and asks the user for both choices. The size comes first, because the profile menu
 * prints an estimate for that size beside its rows. The menus and the later steps go through the
 * same share and estimate functions, so what the user is shown agrees with what is computed
 * afterwards.
 */
#include "wizard/size_and_profile.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "engine/test_patterns.h"
#include "wizard/wizard_session.h"

namespace {

constexpr std::uint64_t demo_buffer_cap = 268435456ULL;  // 256 MiB
constexpr double verify_bytes_per_second = 10737418240.0;  // 10 GiB/s
constexpr int size_choices[] = {80, 90, 95};
constexpr int recommended_percent = 90;
// Must stay a valid row of the profile table, since out-of-range indexes are replaced by it.
constexpr int default_profile = 1;

std::uint64_t share_of(std::uint64_t free_vram, int percent)
{
    // Multiplying before dividing keeps the precision: 12388 bytes at 90 % give 1114920 / 100 =
    // 11149, which the next line cuts to 8192.
    const std::uint64_t bytes = free_vram * static_cast<std::uint64_t>(percent) / 100;
    return bytes - bytes % 4096;
}

}  // namespace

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
    // The cap is itself a multiple of 4096, so the result stays page-aligned with or without it.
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
    // The choices stand in ascending order, so the first one that fits is the smallest.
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
    // For 23192821760 bytes one pattern takes 2.16 s, so 37 patterns in two sweeps take 159.84 s,
    // and the replication factor below makes that 191.81 s.
    double seconds = patterns * static_cast<double>(tested_bytes) * row.sweeps / verify_bytes_per_second;
    if (row.replicate_pass) seconds *= 1.2;
    return seconds;
}

int choose_test_size(std::uint64_t free_vram, int current)
{
    print_blank_line();
    print_line("  How much of the free VRAM should be tested?", White);
    print_line("  Some headroom must stay free so the driver can service the read-backs.", DarkGrey);
    print_blank_line();

    std::vector<std::string> options;
    // Row 1 is 90 %, which stays the default when no row matches the current share.
    int default_index = 1;
    for (int i = 0; i < 3; ++i) {
        const int percent = size_choices[i];
        options.push_back(format_text("%3d%% of free  -  %s%s", percent, format_bytes(share_of(free_vram, percent)).c_str(),
                                      percent == recommended_percent ? "  (recommended)" : ""));
        if (percent == current) default_index = i;
    }
    return size_choices[choose_option("", options, default_index)];
}

int choose_profile(std::uint64_t tested_bytes, TestSettings& settings)
{
    print_blank_line();
    print_line("  How hard should the card be tested?", White);
    print_line("  Estimates assume ~10 GiB/s of verification bandwidth (~25 GiB/s PCIe read-back).", DarkGrey);
    print_blank_line();

    std::vector<std::string> options;
    for (int i = 0; i < profile_count(); ++i) {
        const TestProfile& row = profile_row(i);
        const std::string estimate =
            row.heat_soak ? format_text("~%d min", static_cast<int>(settings.minutes))
                          : "~" + format_duration(estimate_seconds(tested_bytes, i, settings.minutes));
        options.push_back(format_text("%-9s  %-58s %s", row.name.c_str(), row.description.c_str(), estimate.c_str()));
    }
    int current = settings.profile;
    if (current < 0 || current >= profile_count()) current = default_profile;
    // The index is only returned; storing it in settings.profile is left to the caller, unlike the
    // minutes.
    const int chosen = choose_option("", options, current);
    if (profile_row(chosen).heat_soak) {
        print_blank_line();
        settings.minutes = ask_number("  Run the standard sweep for how many minutes?", 1, 720, settings.minutes);
    }
    return chosen;
}
