// What one card tested beside others prints: its lines are kept for the
// report shown once every card is done, in the cards' order; its log lines
// go to the card's own log; its live figures feed the line the caller draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/output_sink.h"

struct KeptLine {
    std::string text;
    Colour colour = Default;
    bool for_caller = false;  // an error line: the caller's standard error
};

// What a card's live line shows; written by the card's thread, read by the
// thread that draws.
struct LiveFigures {
    std::atomic<int> pass{0};
    std::atomic<int> percent{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<bool> finished{false};  // the card's thread is done with it
    std::atomic<double> run_seconds{0.0};
    std::atomic<double> left_seconds{-1.0};  // negative: not known yet
    std::atomic<bool> left_estimated{true};
};

class CardSink : public OutputSink {
public:
    CardSink() = default;
    ~CardSink() override;
    CardSink(const CardSink&) = delete;
    CardSink& operator=(const CardSink&) = delete;

    // Creates the card's log under a name no file has yet; false, with the
    // reason in one line, when it cannot.
    bool open_log(const std::string& path, std::string& error);
    void close_log();

    void line(const std::string& text, Colour colour = Default, bool to_log = true) override;
    void error_line(const std::string& text) override;
    void log(const std::string& text) override;
    void log_result(const std::string& line) override;
    bool log_is_open() const override { return file_ != nullptr; }
    std::string log_path() const override { return path_; }
    bool draws_progress() const override { return false; }
    void progress(int percent) override { live.percent.store(percent); }

    const std::vector<KeptLine>& lines() const { return kept_; }
    LiveFigures live;

private:
    void log_failed(const std::string& reason);

    std::FILE* file_ = nullptr;
    bool failed_ = false;  // a write failed: said once, nothing more is tried
    std::string path_;
    std::vector<KeptLine> kept_;
};
