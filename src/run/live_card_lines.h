// While several cards are tested at once: one line per card on the console,
// redrawn in place a few times a second (bus id, pass, percent, errors,
// the run's time and its time left).
// Where the cursor must not move (NO_COLOR, TERM=dumb) a card's line is
// printed anew when its pass changes or it is done. Without a console
// nothing is drawn: each card's log has its progress.
#pragma once

#include <string>
#include <thread>
#include <vector>

struct LiveFigures;

class LiveCardLines {
public:
    void add(const std::string& bus_id, const LiveFigures& figures);
    // Returns once every thread has ended (each marks its figures
    // finished), redrawing the lines until then.
    void show_until_done(std::vector<std::thread>& threads);

    // "  0000:41:00.0  pass 2   45%  errors 0", then two blanks and `note`
    // unless the card is done, cut to `width`.
    static std::string line_text(const std::string& bus_id, int pass, int percent, unsigned long long errors,
                                 bool finished, int width, const std::string& note = std::string());

private:
    void draw(bool first);
    void print_changes();

    struct Card {
        std::string bus_id;
        const LiveFigures* figures;
        // What print_changes() printed last; pass -1: nothing yet.
        int shown_pass = -1;
        bool shown_finished = false;
    };
    std::vector<Card> cards_;
};
