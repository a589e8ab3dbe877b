#include "wizard/size_and_profile.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "engine/test_patterns.h"
#include "run/bench.h"

namespace {

constexpr int recommended_percent = 90;

}  // namespace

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

bool choose_keep_going(bool current)
{
    print_blank_line();
    print_line("  A failing card's run ends with the sweep that found the first fault.", DarkGrey);
    return ask_yes_no("  Run the whole plan on a failing card instead (keep going)?", current);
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
