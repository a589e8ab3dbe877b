// One console line redrawn in place; the log gets a line per ten percent.
#pragma once

#include <cstdint>
#include <string>

class ProgressLine {
public:
    ProgressLine() = default;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    void begin(const std::string& label, std::uint64_t total);
    void update(std::uint64_t done, const std::string& note);
    void finish();
    bool is_active() const { return active; }

private:
    bool active = false;
    std::string label;
    std::uint64_t total = 0;
    int drawn_length = 0;
    int logged_percent = -1;
    std::uint64_t start_tick = 0;
};
