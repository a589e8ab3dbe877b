#include "app/command_line.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "app/log_retention.h"
#include "console/console.h"
#include "console/outside_text.h"
#include "gpu/pci_address.h"
#include "platform/files.h"
#include "run/card_choice.h"
#include "run/tested_size.h"

namespace {

// Where an option is accepted; the modes are single bits.
enum Mode : unsigned {
    in_wizard = 1,
    in_run = 2,
    in_list = 4,
    in_selftest = 8,
    in_usage = 16,
    in_version = 32,
    everywhere = 63,
};

struct ModeRow {
    const char* names[3];  // unused trailing names are null
    Action action;
    Mode mode;
};

const ModeRow mode_rows[] = {
    {{"--run", nullptr, nullptr}, Action::Run, in_run},
    {{"--list", nullptr, nullptr}, Action::List, in_list},
    {{"--selftest", nullptr, nullptr}, Action::SelfTest, in_selftest},
    {{"--help", "-h", "/?"}, Action::Usage, in_usage},
    {{"--version", "-v", nullptr}, Action::Version, in_version},
};

// What the scan has learnt so far.
struct Scan {
    CommandLine& line;
    Mode mode;
    bool minutes_given = false;
    bool value_given = false;  // of the option being read, even if empty
};

enum class Value {
    None,      // a switch: "--demo"
    Required,  // "--size 90" or "--size=90"
    Optional,  // the option's setter decides what no value means
};

// Sets what the option means, or says in one line why its value is refused.
using Apply = bool (*)(const std::string& value, Scan& scan, std::string& error);

struct OptionRow {
    const char* name;
    unsigned modes;
    Value value;
    Apply apply;
};

bool is_number(const std::string& text, int minimum, int maximum, int& value)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return value >= minimum && value <= maximum;
}

std::string replace_char(std::string text, char from, char to)
{
    for (char& c : text) {
        if (c == from) c = to;
    }
    return text;
}

// "quick", "standard", "thorough", "heat-soak": the profile names in lower
// case with a hyphen for the space.
std::string profile_option(const std::string& name)
{
    return replace_char(to_lower(name), ' ', '-');
}

bool set_demo(const std::string&, Scan& scan, std::string&)
{
    scan.line.demo = scan.line.run.demo = scan.line.list.demo = true;
    return true;
}

bool names_one_card(const std::string& text)
{
    PciAddress address;
    int index = 0;
    return is_number(text, 0, 9999, index) || parse_pci_address(text, address);
}

// An index or a PCI bus id; "all"; or a list of indexes and bus ids with
// commas between them ("0,2").
bool set_gpu(const std::string& value, Scan& scan, std::string& error)
{
    bool fine = to_lower(value) == "all";
    for (std::size_t start = 0; !fine;) {
        const std::size_t comma = value.find(',', start);
        if (!names_one_card(trim(value.substr(start, comma == std::string::npos ? comma : comma - start)))) break;
        if (comma == std::string::npos) fine = true;
        start = comma + 1;
    }
    if (!fine) {
        error = "--gpu takes an index, a PCI bus id, a list of them (0,2) or all, not '" + value + "'";
        return false;
    }
    scan.line.run.gpu = value;
    return true;
}

bool set_profile(const std::string& value, Scan& scan, std::string& error)
{
    for (int i = 0; i < profile_count(); ++i) {
        // The RESULT line's spelling (Heat_soak) is taken too.
        if (profile_option(profile_row(i).name) == replace_char(to_lower(value), '_', '-')) {
            scan.line.run.settings.profile = i;
            return true;
        }
    }
    error = "--profile takes quick, standard, thorough or heat-soak, not '" + value + "'";
    return false;
}

bool set_size(const std::string& value, Scan& scan, std::string& error)
{
    if (value != "80" && value != "90" && value != "95") {
        error = "--size takes 80, 90 or 95, not '" + value + "'";
        return false;
    }
    scan.line.run.settings.percent = std::atoi(value.c_str());
    return true;
}

bool set_minutes(const std::string& value, Scan& scan, std::string& error)
{
    int minutes = 0;
    if (!is_number(value, 1, 720, minutes)) {
        error = "--minutes takes a whole number from 1 to 720, not '" + value + "'";
        return false;
    }
    scan.line.run.settings.minutes = minutes;
    scan.minutes_given = true;
    return true;
}

bool set_verify(const std::string& value, Scan& scan, std::string& error)
{
    if (!parse_verify_word(value, scan.line.run.settings.verify_on)) {
        error = "--verify takes gpu, host or auto, not '" + value + "'";
        return false;
    }
    return true;
}

bool set_keep_going(const std::string&, Scan& scan, std::string&)
{
    scan.line.run.settings.keep_going = true;
    return true;
}

bool set_allow_display(const std::string&, Scan& scan, std::string&)
{
    scan.line.run.allow_display = true;
    return true;
}

// An empty name ("--json=", or an unset shell variable) would write nothing.
bool refuse_empty(const std::string& value, const char* option, const char* what, std::string& error)
{
    if (!value.empty()) return false;
    error = std::string(option) + " needs " + what;
    return true;
}

// A file name; with --run and --list "-" is standard output, and --list
// alone writes there.
bool set_json(const std::string& value, Scan& scan, std::string& error)
{
    if (scan.mode == in_list && !scan.value_given) {
        scan.line.list.json_path = "-";
        return true;
    }
    if (refuse_empty(value, "--json", "a file name", error)) return false;
    if (scan.mode == in_list) {
        scan.line.list.json_path = value;
        return true;
    }
    if (scan.mode == in_run) {
        scan.line.run.json_path = value;
        return true;
    }
    if (value == "-") {
        error = "the wizard writes its JSON report to a file, not to '-'";
        return false;
    }
    scan.line.json_path = value;
    return true;
}

bool set_log_dir(const std::string& value, Scan& scan, std::string& error)
{
    if (refuse_empty(value, "--log-dir", "a folder", error)) return false;
    scan.line.log_dir = value;
    return true;
}

bool set_keep_logs(const std::string& value, Scan& scan, std::string& error)
{
    if (!is_number(value, 1, max_keep_log_days, scan.line.keep_log_days)) {
        error = "--keep-logs takes a number of days from 1 to " + std::to_string(max_keep_log_days) + ", not '" +
                value + "'";
        return false;
    }
    return true;
}

bool set_no_page(const std::string&, Scan& scan, std::string&)
{
    scan.line.run.write_page = false;
    return true;
}

// A file name for the printable page, in the wizard and with --run.
bool set_html(const std::string& value, Scan& scan, std::string& error)
{
    if (refuse_empty(value, "--html", "a file name", error)) return false;
    if (value == "-") {
        error = "--html writes the page to a file, not to '-'";
        return false;
    }
    if (scan.mode == in_run)
        scan.line.run.html_path = value;
    else
        scan.line.html_path = value;
    return true;
}

// The metrics file is replaced whole by a rename, so it cannot be "-".
bool set_prom(const std::string& value, Scan& scan, std::string& error)
{
    if (refuse_empty(value, "--prom", "a file name", error)) return false;
    if (value == "-") {
        error = "--prom writes the metrics to a file, not to '-'";
        return false;
    }
    scan.line.run.prom_path = value;
    return true;
}

bool set_api(const std::string& value, Scan& scan, std::string& error)
{
    const std::string word = to_lower(value);
    ApiChoice api = ApiChoice::Auto;
    if (word == "cuda") {
        api = ApiChoice::Cuda;
    } else if (word == "vulkan") {
        api = ApiChoice::Vulkan;
    } else if (word != "auto") {
        error = "--api takes cuda, vulkan or auto, not '" + value + "'";
        return false;
    }
    scan.line.run.reach.api = scan.line.list.reach.api = api;
    return true;
}

bool set_allow_software(const std::string&, Scan& scan, std::string&)
{
    scan.line.allow_software = scan.line.run.reach.allow_software = scan.line.list.reach.allow_software = true;
    return true;
}

// The job's options, for --run and the wizard alike.
bool set_job_field(const std::string& value, const char* option, std::string JobFacts::*field, Scan& scan,
                   std::string& error)
{
    if (refuse_empty(value, option, "a value", error)) return false;
    scan.line.job.*field = value;
    return true;
}

bool set_shop(const std::string& value, Scan& scan, std::string& error)
{
    return set_job_field(value, "--shop", &JobFacts::shop, scan, error);
}

bool set_ticket(const std::string& value, Scan& scan, std::string& error)
{
    return set_job_field(value, "--ticket", &JobFacts::ticket, scan, error);
}

bool set_customer(const std::string& value, Scan& scan, std::string& error)
{
    return set_job_field(value, "--customer", &JobFacts::customer, scan, error);
}

bool set_technician(const std::string& value, Scan& scan, std::string& error)
{
    return set_job_field(value, "--technician", &JobFacts::technician, scan, error);
}

bool set_notes(const std::string& value, Scan& scan, std::string& error)
{
    return set_job_field(value, "--notes", &JobFacts::notes, scan, error);
}

bool set_shop_file(const std::string& value, Scan& scan, std::string& error)
{
    if (refuse_empty(value, "--shop-file", "a file name", error)) return false;
    scan.line.shop_file = value;
    return true;
}

bool set_csv(const std::string&, Scan& scan, std::string&)
{
    scan.line.list.csv = true;
    return true;
}

// One row per option; a new option is a new row and its setter.
const OptionRow option_rows[] = {
    {"--demo", everywhere, Value::None, set_demo},
    {"--gpu", in_run, Value::Required, set_gpu},
    {"--profile", in_run, Value::Required, set_profile},
    {"--size", in_run, Value::Required, set_size},
    {"--minutes", in_run, Value::Required, set_minutes},
    {"--verify", in_run, Value::Required, set_verify},
    {"--keep-going", in_run, Value::None, set_keep_going},
    {"--allow-display", in_run, Value::None, set_allow_display},
    {"--json", in_wizard | in_run | in_list, Value::Optional, set_json},
    {"--log-dir", in_wizard | in_run, Value::Required, set_log_dir},
    {"--keep-logs", in_wizard | in_run, Value::Required, set_keep_logs},
    {"--html", in_wizard | in_run, Value::Required, set_html},
    {"--no-page", in_run, Value::None, set_no_page},
    {"--csv", in_list, Value::None, set_csv},
    {"--prom", in_run, Value::Required, set_prom},
    {"--api", in_run | in_list, Value::Required, set_api},
    {"--allow-software", in_wizard | in_run | in_list, Value::None, set_allow_software},
    {"--shop", in_wizard | in_run, Value::Required, set_shop},
    {"--ticket", in_wizard | in_run, Value::Required, set_ticket},
    {"--customer", in_wizard | in_run, Value::Required, set_customer},
    {"--technician", in_wizard | in_run, Value::Required, set_technician},
    {"--notes", in_wizard | in_run, Value::Required, set_notes},
    {"--shop-file", in_wizard | in_run, Value::Required, set_shop_file},
};

const ModeRow* find_mode(const std::string& lowered)
{
    for (const ModeRow& row : mode_rows) {
        for (const char* name : row.names) {
            if (name != nullptr && lowered == name) return &row;
        }
    }
    return nullptr;
}

const OptionRow* find_option(const std::string& lowered)
{
    for (const OptionRow& row : option_rows) {
        if (lowered == row.name) return &row;
    }
    return nullptr;
}

// The name part of "--name=value", lower-cased.
std::string name_of(const std::string& argument)
{
    const std::string lowered = to_lower(argument);
    if (lowered.compare(0, 2, "--") != 0) return lowered;
    return lowered.substr(0, lowered.find('='));
}

// Never taken as an option's value: "--json --demo" lacks a file name.
bool looks_like_option(const std::string& argument)
{
    return argument.compare(0, 2, "--") == 0 || find_mode(to_lower(argument)) != nullptr;
}

// The first of `modes` by name: "--run", or "the wizard".
std::string mode_text(unsigned modes)
{
    for (const ModeRow& row : mode_rows) {
        if ((row.mode & modes) != 0) return row.names[0];
    }
    return "the wizard";
}

// The first mode named, or the wizard; false, with the reason, when
// another is named too.
bool read_mode(int argc, const char* const* argv, CommandLine& line, Mode& mode, std::string& error)
{
    const ModeRow* chosen = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const ModeRow* row = find_mode(name_of(argument));
        if (row == nullptr) continue;
        if (row->action == Action::Run) line.run_asked = true;
        if (argument.find('=') != std::string::npos && error.empty())
            error = std::string(row->names[0]) + " takes no value";
        if (chosen == nullptr) {
            chosen = row;
        } else if (error.empty()) {
            error = chosen == row ? std::string(row->names[0]) + " is given twice"
                                  : std::string(chosen->names[0]) + " and " + row->names[0] + " cannot go together";
        }
    }
    mode = chosen == nullptr ? in_wizard : chosen->mode;
    line.action = chosen == nullptr ? Action::Wizard : chosen->action;
    return error.empty();
}

// Reads argv[i] (and its value, which may be argv[i + 1]); false with the
// reason when it is refused.
bool read_option(int argc, const char* const* argv, int& i, Scan& scan, std::set<std::string>& seen,
                 std::string& error)
{
    const std::string argument = argv[i];
    const std::string name = name_of(argument);
    if (find_mode(name) != nullptr) return true;  // read before
    const OptionRow* row = find_option(name);
    if (row == nullptr) {
        error = "'" + argument + "' is not an option";
        return false;
    }
    if ((row->modes & scan.mode) == 0) {
        error = scan.mode == in_wizard ? "'" + argument + "' needs " + mode_text(row->modes)
                                       : "'" + argument + "' is not an option of " + mode_text(scan.mode);
        return false;
    }
    if (!seen.insert(row->name).second) {
        error = std::string(row->name) + " is given twice";
        return false;
    }
    const std::size_t equals = argument.find('=');
    std::string value;
    scan.value_given = true;
    if (equals != std::string::npos) {
        if (row->value == Value::None) {
            error = std::string(row->name) + " takes no value";
            return false;
        }
        value = argument.substr(equals + 1);
    } else if (row->value != Value::None && i + 1 < argc && !looks_like_option(argv[i + 1])) {
        value = argv[++i];
    } else if (row->value == Value::Required) {
        error = std::string(row->name) + " needs a value";
        return false;
    } else {
        scan.value_given = false;
    }
    return row->apply(trim(value), scan, error);
}

// Rules between options, once all are read.
bool check_together(const Scan& scan, std::string& error)
{
    const CommandLine& line = scan.line;
    if (scan.minutes_given && !profile_row(line.run.settings.profile).heat_soak) {
        error = "--minutes needs --profile heat-soak";
        return false;
    }
    if (!line.run.html_path.empty() && !line.run.write_page) {
        error = "--html and --no-page cannot go together";
        return false;
    }
    if (!line.run.html_path.empty() && names_several_cards(line.run.gpu)) {
        error = "--html names one page; with several GPUs each page goes beside its GPU's log";
        return false;
    }
    return true;
}

// A file the command line asks to write; "-" is standard output.
struct Output {
    const char* option;
    std::string* path;  // null for --csv, which writes to standard output
};

std::vector<Output> outputs_of(CommandLine& line, Mode mode)
{
    switch (mode) {
    case in_wizard:
        return {{"--json", &line.json_path}, {"--html", &line.html_path}};
    case in_run:
        return {{"--json", &line.run.json_path}, {"--html", &line.run.html_path}, {"--prom", &line.run.prom_path}};
    case in_list:
        return {{"--csv", nullptr}, {"--json", &line.list.json_path}};
    default:
        return {};
    }
}

std::string target_of(const Output& output, const CommandLine& line)
{
    if (output.path == nullptr) return line.list.csv ? "-" : "";
    if (output.path->empty() || *output.path == "-") return *output.path;
    return platform::comparable_path(*output.path);
}

// Two outputs in one file would leave only the one written last. The later
// option loses its file, so that a refused run still writes its JSON report
// rather than its metrics over it.
void refuse_shared_outputs(CommandLine& line, Mode mode, std::string& error)
{
    const std::vector<Output> outputs = outputs_of(line, mode);
    std::vector<std::string> targets;
    for (const Output& output : outputs) targets.push_back(target_of(output, line));
    for (std::size_t later = 1; later < outputs.size(); ++later) {
        for (std::size_t first = 0; first < later; ++first) {
            if (targets[later].empty() || targets[later] != targets[first]) continue;
            const Output& a = outputs[first];
            const Output& b = outputs[later];
            if (error.empty()) {
                error = targets[later] == "-"
                            ? std::string(a.option) + (a.path ? " -" : "") + " and " + b.option + " - cannot both " +
                                  "write to standard output"
                            : std::string(a.option) + " and " + b.option + " cannot both write to '" +
                                  *b.path + "'";
            }
            b.path->clear();
            targets[later].clear();
        }
    }
}

// An argument through the gate. The blanks, tabs and line ends that a
// value's trim would drop become blanks, so that " 90\t" is still 90.
std::string clean_argument(const std::string& raw)
{
    const std::string core = trim(raw);
    if (core.empty()) return std::string(raw.size(), ' ');
    const std::size_t before = raw.find(core);
    return std::string(before, ' ') + outside_text(core) + std::string(raw.size() - before - core.size(), ' ');
}

}  // namespace

void refuse_unwritable_outputs(CommandLine& line)
{
    const Output outputs[] = {{"--json", &line.json_path},     {"--html", &line.html_path},
                              {"--json", &line.run.json_path}, {"--html", &line.run.html_path},
                              {"--prom", &line.run.prom_path}, {"--json", &line.list.json_path}};
    for (const Output& output : outputs) {
        if (output.path->empty() || *output.path == "-") continue;
        std::string reason;
        if (check_output_path(*output.path, reason)) continue;
        if (line.error.empty())
            line.error = std::string(output.option) + " cannot write to '" + *output.path + "': " + reason;
        output.path->clear();
    }
}

CommandLine scan_arguments(int argc, const char* const* raw_argv)
{
    // Every argument passes the gate once, here: what is echoed back, kept
    // as a job's facts or used as a file name is one line of clean text.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(clean_argument(raw_argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const char* const* argv = pointers.data();

    CommandLine line;
    Mode mode = in_wizard;
    // After the first refusal the rest is still read as the first mode's
    // options, so that a refused --run knows its --json file; the first
    // reason is the one told.
    std::string error;
    read_mode(argc, argv, line, mode, error);
    Scan scan{line, mode};
    std::set<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        std::string refused;
        if (!read_option(argc, argv, i, scan, seen, refused) && error.empty()) error = refused;
    }
    if (error.empty()) check_together(scan, error);
    refuse_shared_outputs(line, mode, error);
    line.error = error;
    return line;
}
