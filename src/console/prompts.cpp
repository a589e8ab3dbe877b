#include "console/prompts.h"

#include <cstdlib>
#include <istream>

#include "console/console_output.h"
#include "console/format.h"
#include "console/outside_text.h"
#include "console/run_log.h"

// Once set, read_line no longer touches the stream; nothing in these functions clears it.
bool input_closed = false;

namespace {

// strtol-style parse of the whole text. The value stays 64-bit, so numbers
// beyond the 32-bit range fail every range test instead of wrapping.
bool parse_whole_number(const std::string& text, long long& value)
{
    // strtoll itself accepts a leading '+' and leading zeros, so "+2" and "02" both mean 2. A
    // number too big even for 64 bits comes back as the nearest limit and fails the callers' range
    // tests.
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtoll(begin, &end, 10);
    // Nothing used, something left over, or an embedded NUL: not a number.
    return end != begin && end == begin + text.size();
}

// A refused answer as it is echoed: whole, through the gate for outside
// text (every control byte, NUL and escape sequences included, and every
// invalid byte shown as U+FFFD).
std::string shown_answer(const std::string& answer)
{
    return outside_text(answer);
}

void log_answer(long long value)
{
    log_line(format_text("%lld", value));
}

}  // namespace

std::string read_line()
{
    if (input_closed) return std::string();
    std::istream& in = console_in();
    std::string line;
    if (!std::getline(in, line)) {
        // A last line without a line end still counts; the next call closes.
        if (!line.empty() && !in.bad()) {
            in.clear();
            return line;
        }
        in.clear();
        input_closed = true;
        return std::string();
    }
    // Text that ends with the input instead of a '\n' usually arrives here too, since getline
    // fails only when it extracted nothing.
    return line;
}

int choose_option(const std::string& title, const std::vector<std::string>& options, int default_index)
{
    if (!title.empty()) print_line(title, White);
    const int count = static_cast<int>(options.size());
    for (int i = 0; i < count; ++i) print_line(format_text("   %d) %s", i + 1, options[static_cast<std::size_t>(i)].c_str()));
    for (;;) {
        // Options are numbered from 1 on screen but from 0 in the code, so a default_index of 3 is
        // shown as 4.
        print_prompt(format_text("  Select [%d-%d, Enter = %d]: ", 1, count, default_index + 1));
        const std::string answer = trim(read_line());
        if (answer.empty()) {
            log_answer(default_index + 1);
            return default_index;
        }
        long long number = 0;
        // The range is tested on the 64-bit value before it is narrowed; 4294967298 cast to int
        // first could pass as 2.
        if (parse_whole_number(answer, number) && number >= 1 && number <= count) {
            log_answer(number);
            return static_cast<int>(number - 1);
        }
        print_line("  '" + shown_answer(answer) + format_text("' is not a valid choice. Enter a number from %d to %d.", 1, count),
                   DarkYellow);
    }
}

int ask_number(const std::string& label, int minimum, int maximum, int default_value)
{
    for (;;) {
        print_prompt(format_text("%s [%d-%d, Enter = %d]: ", label.c_str(), minimum, maximum, default_value));
        const std::string answer = trim(read_line());
        if (answer.empty()) {
            log_answer(default_value);
            return default_value;
        }
        long long number = 0;
        if (parse_whole_number(answer, number) && number >= minimum && number <= maximum) {
            log_answer(number);
            return static_cast<int>(number);
        }
        print_line("  '" + shown_answer(answer) +
                       format_text("' is not a valid number. Enter a value from %d to %d.", minimum, maximum),
                   DarkYellow);
    }
}

bool ask_yes_no(const std::string& question, bool default_yes, bool enter_means_no)
{
    const std::string prompt = question + (default_yes ? " [Y/n]: " : " [y/N]: ");
    for (;;) {
        print_prompt(prompt);
        const std::string answer = to_lower(trim(read_line()));
        bool result;
        if (answer == "y" || answer == "yes") {
            result = true;
        } else if (answer == "n" || answer == "no") {
            result = false;
        } else if (answer.empty()) {
            // With enter_means_no, Enter gives no even where the prompt shows [Y/n]. Ended input
            // arrives as the same empty answer and is treated alike.
            result = default_yes && !enter_means_no;
        } else {
            print_line("  Please answer 'y' or 'n'.", DarkYellow);
            continue;
        }
        log_line(result ? "y" : "n");
        return result;
    }
}
