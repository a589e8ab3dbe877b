#include "app/log_retention.h"

#include <cctype>

#include "console/run_log.h"
#include "platform/files.h"
#include "run/metrics_file.h"

namespace {

bool digits(const std::string& text, std::size_t from, std::size_t count)
{
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool is_run_file_name(const std::string& name)
{
    const std::string prefix = "tamsic_";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t stamp = prefix.size();
    if (!digits(name, stamp, 8) || name.size() <= stamp + 8 || name[stamp + 8] != '-' || !digits(name, stamp + 9, 6))
        return false;
    const std::size_t end = ends_with(name, ".log") ? name.size() - 4 : ends_with(name, ".html") ? name.size() - 5 : 0;
    const std::size_t rest = stamp + 15;
    if (end < rest) return false;
    if (end == rest) return true;
    if (name[rest] != '_' || end - rest > 41) return false;
    for (std::size_t i = rest + 1; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return end > rest + 1;
}

std::vector<std::string> expired_run_files(const std::vector<platform::FolderEntry>& entries, int days, double now)
{
    const double oldest_kept = now - static_cast<double>(days) * 86400.0;
    std::vector<std::string> expired;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.regular_file && entry.modified_seconds < oldest_kept && is_run_file_name(entry.name))
            expired.push_back(entry.name);
    }
    return expired;
}

void remove_expired_run_files(const std::string& log_path, int days)
{
    const std::size_t separator = log_path.find_last_of("/\\");
    if (log_path.empty() || separator == std::string::npos) return;
    const std::string folder = log_path.substr(0, separator);
    std::vector<platform::FolderEntry> entries;
    std::string error;
    if (!platform::list_folder(folder, entries, error)) {
        log_line("  Old logs not removed: cannot read " + folder + ": " + error);
        return;
    }
    int removed = 0;
    for (const std::string& name : expired_run_files(entries, days, unix_time_seconds())) {
        const std::string path = folder + log_path[separator] + name;
        if (platform::remove_file(path))
            ++removed;
        else
            log_line("  Could not remove the old log or page " + path);
    }
    if (removed > 0)
        log_line("  Removed " + std::to_string(removed) + " logs and pages older than " + std::to_string(days) +
                 " days from " + folder);
}
