#include "console/progress_line.h"

#include <algorithm>

#include "console/clock.h"
#include "console/console_output.h"
#include "console/format.h"
#include "console/output_sink.h"

ProgressLine::ProgressLine() : out(console_sink()) {}

ProgressLine::~ProgressLine()
{
    // Never leave the console pointing at a line that is gone.
    if (current_progress_line == this) current_progress_line = nullptr;
}

void ProgressLine::begin(const std::string& new_label, std::uint64_t new_total)
{
    label = new_label;
    total = new_total;
    active = true;
    drawn_length = 0;
    start_tick = tick_count_ms();
    // A card tested beside others shows its progress on its live line.
    if (out.draws_progress()) current_progress_line = this;
}

void ProgressLine::update(std::uint64_t done, const std::string& note)
{
    if (!active) return;
    if (out.draws_progress()) current_progress_line = this;

    int percent = 100;
    if (total != 0) {
        if (done > total) done = total;
        percent = static_cast<int>(done * 100 / total);
    }
    const double elapsed = static_cast<double>(tick_count_ms() - start_tick) / 1000.0;
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;

    if (out.log_is_open() && (percent / 10 != logged_percent / 10 || percent == 100)) {
        logged_percent = percent;
        out.log("  [" + label + "] " + std::to_string(percent) + "% " + format_duration(elapsed) + " " +
                 format_rate(rate));
    }

    out.progress(percent);
    if (!console_attached || !out.draws_progress()) return;
    int bar_width = console_width - 46;
    if (bar_width > 28) bar_width = 28;
    if (!note.empty()) {
        // A note takes columns from the bar, down to ten, rather than being cut
        // (the figures take at most 35 columns besides the label and the note).
        const int room = console_width - 1 - 35 - static_cast<int>(label.size() + note.size());
        bar_width = std::min(bar_width, std::max(10, room));
    }
    const int filled = percent * bar_width / 100;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(bar_width - filled), '.');
    std::string line = format_text("  %s [%s] %3d%%  %s  %s", label.c_str(), bar.c_str(), percent,
                                   format_duration(elapsed).c_str(), format_rate(rate).c_str());
    if (!note.empty()) line += "  " + note;
    const std::size_t limit = static_cast<std::size_t>(console_width - 1);
    if (line.size() > limit) line.resize(limit);
    if (line.size() < static_cast<std::size_t>(drawn_length)) line.resize(static_cast<std::size_t>(drawn_length), ' ');
    drawn_length = static_cast<int>(line.size());
    console_write("\r" + line);
}

void ProgressLine::finish()
{
    if (!active) return;
    if (console_attached && out.draws_progress()) console_write("\r" + std::string(static_cast<std::size_t>(drawn_length), ' ') + "\r");
    active = false;
    drawn_length = 0;
    logged_percent = -1;
    if (current_progress_line == this) current_progress_line = nullptr;
}
