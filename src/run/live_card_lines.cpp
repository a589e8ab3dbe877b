#include "run/live_card_lines.h"

#include <chrono>

#include "console/console.h"
#include "run/card_sink.h"
#include "run/run_time_note.h"
#include "platform/terminal.h"

namespace {

// The run's time and its time left, once the card's sweep is under way.
std::string time_note(const LiveFigures& figures)
{
    if (figures.pass.load() == 0) return std::string();
    return run_time_note(figures.run_seconds.load(), figures.left_seconds.load(), figures.left_estimated.load());
}

}  // namespace

void LiveCardLines::add(const std::string& bus_id, const LiveFigures& figures)
{
    cards_.push_back(Card{bus_id, &figures});
}

std::string LiveCardLines::line_text(const std::string& bus_id, int pass, int percent, unsigned long long errors,
                                     bool finished, int width, const std::string& note)
{
    std::string line = format_text("  %-14s pass %-3d %3d%%  errors %llu%s", bus_id.c_str(), pass, percent, errors,
                                   finished ? "  done" : "");
    if (!finished && !note.empty()) line += "  " + note;
    const std::size_t limit = static_cast<std::size_t>(width > 1 ? width - 1 : 1);
    if (line.size() > limit) line.resize(limit);
    line.resize(limit, ' ');
    return line;
}

void LiveCardLines::draw(bool first)
{
    if (!first) platform::move_cursor_up(console_out(), static_cast<int>(cards_.size()));
    std::string text;
    for (const Card& card : cards_) {
        const LiveFigures& f = *card.figures;
        text += line_text(card.bus_id, f.pass.load(), f.percent.load(), static_cast<unsigned long long>(f.errors.load()),
                          f.finished.load(), console_width, time_note(f)) +
                platform::attached_line_end();
    }
    console_write(text);
}

void LiveCardLines::print_changes()
{
    std::string text;
    for (Card& card : cards_) {
        const int pass = card.figures->pass.load();
        const bool finished = card.figures->finished.load();
        if (pass == card.shown_pass && finished == card.shown_finished) continue;
        card.shown_pass = pass;
        card.shown_finished = finished;
        std::string line = line_text(card.bus_id, pass, card.figures->percent.load(),
                                     static_cast<unsigned long long>(card.figures->errors.load()), finished,
                                     console_width, time_note(*card.figures));
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + platform::attached_line_end();
    }
    if (!text.empty()) console_write(text);
}

void LiveCardLines::show_until_done(std::vector<std::thread>& threads)
{
    const bool shown = console_attached && !cards_.empty();
    const bool in_place = shown && console_redraws_in_place();
    auto show = [&](bool first) {
        if (in_place)
            draw(first);
        else if (shown)
            print_changes();
    };
    show(true);
    for (;;) {
        bool all_finished = true;
        for (const Card& card : cards_) all_finished = all_finished && card.figures->finished.load();
        if (all_finished) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        show(false);
    }
    show(false);
    for (std::thread& thread : threads) thread.join();
}
