// Where a piece of work prints: the console with the run log, or a card's
// own kept lines and log, or a test's buffer. Work that is handed a sink
// prints nothing anywhere else, so the same code can run on any thread.
#pragma once

#include <string>

#include "console/console_output.h"

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // A report line; `to_log` copies it to the sink's log.
    virtual void line(const std::string& text, Colour colour = Default, bool to_log = true) = 0;
    // A line for the caller rather than the report (standard error).
    virtual void error_line(const std::string& text) = 0;
    // A line for the log alone; it never reads as a result line.
    virtual void log(const std::string& text) = 0;
    // The card's result line, the one log line that starts "RESULT|".
    virtual void log_result(const std::string& line) = 0;
    virtual bool log_is_open() const = 0;
    virtual std::string log_path() const = 0;  // empty when there is no log
    // Whether a progress line may draw on the console, and where else its
    // percentage goes.
    virtual bool draws_progress() const = 0;
    virtual void progress(int percent) { (void)percent; }

    void blank() { line(std::string()); }
    void field(const std::string& label, const std::string& value, Colour colour = Default);
    void heading(const std::string& title);
    void rule();
};

// The console and the run log, as print_line and log_line reach them.
class ConsoleSink : public OutputSink {
public:
    void line(const std::string& text, Colour colour = Default, bool to_log = true) override;
    void error_line(const std::string& text) override;
    void log(const std::string& text) override;
    void log_result(const std::string& line) override;
    bool log_is_open() const override;
    std::string log_path() const override;
    bool draws_progress() const override { return true; }
};

// A sink that keeps nothing: for lines that were shown already.
class DiscardingSink : public OutputSink {
public:
    void line(const std::string&, Colour = Default, bool = true) override {}
    void error_line(const std::string&) override {}
    void log(const std::string&) override {}
    void log_result(const std::string&) override {}
    bool log_is_open() const override { return false; }
    std::string log_path() const override { return std::string(); }
    bool draws_progress() const override { return false; }
};

// The process's console sink.
OutputSink& console_sink();
