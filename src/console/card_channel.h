// While several cards are tested at once, each card's thread prints and logs
// through a channel of its own: its lines are kept for the report shown once
// every card is done, in the cards' order, and its log lines go to the card's
// own log. A thread without a channel prints and logs as always.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_output.h"

struct KeptLine {
    std::string text;
    Colour colour = Default;
    bool for_caller = false;  // print_error_line's: standard error
};

class CardChannel {
public:
    CardChannel() = default;
    ~CardChannel();
    CardChannel(const CardChannel&) = delete;
    CardChannel& operator=(const CardChannel&) = delete;

    // Creates the card's log under a name no file has yet; false, with the
    // reason in one line, when it cannot.
    bool open_log(const std::string& path, std::string& error);
    bool log_is_open() const { return file_ != nullptr; }
    const std::string& log_path() const { return path_; }
    void log(const std::string& text, bool line_end);
    void close_log();

    void keep(const std::string& text, Colour colour, bool for_caller);
    const std::vector<KeptLine>& lines() const { return kept_; }

    // What the live line shows; written by the card's thread, read by the
    // thread that draws.
    std::atomic<int> pass{0};
    std::atomic<int> percent{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<bool> finished{false};  // the card's thread is done with it

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::vector<KeptLine> kept_;
};

// The calling thread's channel; null: the console and the run log.
void use_card_channel(CardChannel* channel);
CardChannel* card_channel();
