// One console line redrawn in place; the log gets a line per ten percent.
#pragma once

#include <cstdint>
#include <string>

class OutputSink;

class ProgressLine {
public:
    ProgressLine();  // on the console
    // Draws only where `out` lets it; logs and reports its percentage there.
    explicit ProgressLine(OutputSink& out) : out(out) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    void begin(const std::string& label, std::uint64_t total);
    void update(std::uint64_t done, const std::string& note);
    void finish();
    bool is_active() const { return active; }

private:
    OutputSink& out;
    bool active = false;
    std::string label;
    std::uint64_t total = 0;
    int drawn_length = 0;
    int logged_percent = -1;
    std::uint64_t start_tick = 0;
};
