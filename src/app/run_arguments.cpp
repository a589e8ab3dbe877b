/*
 * Turns the words after the program name into UnattendedOptions, or stops at the first bad one
 * with a one-line reason. parse_run_arguments walks the list once, sets the plain switches itself
 * and hands an option with a value to set_value, which checks the text before storing it. Nothing
 * is rolled back: after a false return the options may still hold values from earlier arguments.
 */
#include "app/run_arguments.h"

#include <cstdlib>

#include "console/console.h"
#include "engine/test_patterns.h"
#include "gpu/pci_address.h"
#include "wizard/size_and_profile.h"

namespace {

// Accepts digits only, so a sign, a space or an empty text fails. Four characters at most keep
// atoi far from overflow; leading zeros count, so 0010 gives 10 but 00010 fails. A number out of
// range has already been written to value when this returns false.
bool is_number(const std::string& text, int minimum, int maximum, int& value)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return value >= minimum && value <= maximum;
}

// "quick", "standard", "thorough", "heat-soak": the profile names in lower
// case with a hyphen for the space.
std::string profile_option(const std::string& name)
{
    std::string option = to_lower(name);
    for (char& c : option) {
        if (c == ' ') c = '-';
    }
    return option;
}

bool set_profile(const std::string& value, UnattendedOptions& options)
{
    for (int i = 0; i < profile_count(); ++i) {
        // Both sides are in lower case, so Heat-Soak finds the heat-soak row; the row's index is
        // what gets stored.
        if (profile_option(profile_row(i).name) == to_lower(value)) {
            options.settings.profile = i;
            return true;
        }
    }
    return false;
}

bool set_value(const std::string& option, const std::string& value, UnattendedOptions& options, std::string& error)
{
    int number = 0;
    if (option == "--gpu") {
        PciAddress address;
        // The parsed index and address only prove the form of the text. The text itself is stored,
        // so whether such a GPU exists is not decided here.
        int index = 0;
        if (!is_number(value, 0, 9999, index) && !parse_pci_address(value, address)) {
            error = "--gpu takes an index or a PCI bus id, not '" + value + "'";
            return false;
        }
        options.gpu = value;
    } else if (option == "--profile") {
        if (!set_profile(value, options)) {
            error = "--profile takes quick, standard, thorough or heat-soak, not '" + value + "'";
            return false;
        }
    } else if (option == "--size") {
        if (value != "80" && value != "90" && value != "95") {
            error = "--size takes 80, 90 or 95, not '" + value + "'";
            return false;
        }
        options.settings.percent = std::atoi(value.c_str());
    } else if (option == "--minutes") {
        if (!is_number(value, 1, 720, number)) {
            error = "--minutes takes a whole number from 1 to 720, not '" + value + "'";
            return false;
        }
        options.settings.minutes = number;
    } else {
        // Only --json can reach this branch, because the caller passes on just the five names it
        // tests for.
        if (value.empty()) {
            error = "--json needs a file name";
            return false;
        }
        options.json_path = value;
    }
    return true;
}

}  // namespace

bool parse_run_arguments(int argc, const char* const* argv, UnattendedOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        // Only the option name is compared in lower case; its value is passed on as typed, which
        // keeps the case of a file name.
        const std::string argument = to_lower(argv[i]);
        if (argument == "--run") continue;
        if (argument == "--demo") {
            options.demo = true;
        } else if (argument == "--allow-display") {
            options.allow_display = true;
        } else if (argument == "--log-dir") {
            // Taken by the argument scan, which opens the log before this runs.
            if (i + 1 >= argc || argv[++i][0] == '\0') {
                error = "--log-dir needs a folder";
                return false;
            }
        } else if (argument == "--gpu" || argument == "--profile" || argument == "--size" || argument == "--minutes" ||
                   argument == "--json") {
            if (i + 1 >= argc) {
                error = argument + " needs a value";
                return false;
            }
            // Stepping i here consumes the value, so the loop does not read it as the next option.
            // A repeated option overwrites the earlier value.
            if (!set_value(argument, argv[++i], options, error)) return false;
        } else {
            error = "'" + std::string(argv[i]) + "' is not an option of --run";
            return false;
        }
    }
    return true;
}
