#include "console/output_sink.h"

#include "console/run_log.h"

void OutputSink::field(const std::string& label, const std::string& value, Colour colour)
{
    line(field_text(label, value), colour);
}

void OutputSink::heading(const std::string& title)
{
    line(title, Cyan);
    line(std::string(title.size(), '-'), DarkGrey, false);
}

void OutputSink::rule()
{
    line(std::string(static_cast<std::size_t>(console_width), '='), DarkGrey);
}

void ConsoleSink::line(const std::string& text, Colour colour, bool to_log)
{
    print_line(text, colour, to_log);
}

void ConsoleSink::error_line(const std::string& text)
{
    print_error_line(text);
}

void ConsoleSink::log(const std::string& text)
{
    log_line(text);
}

void ConsoleSink::log_result(const std::string& line)
{
    log_result_line(line);
}

bool ConsoleSink::log_is_open() const
{
    return run_log_is_open();
}

std::string ConsoleSink::log_path() const
{
    return ::log_path();
}

OutputSink& console_sink()
{
    static ConsoleSink sink;
    return sink;
}
