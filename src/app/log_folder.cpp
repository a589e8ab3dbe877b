#include "app/log_folder.h"

#include <vector>

#include "console/run_log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

struct Candidate {
    std::string folder;
    bool make_parents;  // false: only the folder itself may be made
};

bool make_directories(const std::string& path, std::string& error)
{
    if (platform::path_kind(path) == platform::PathKind::Folder) return true;
    // Every missing folder above it, from the top; a failure shows at the last.
    for (std::size_t at = path.find_first_of("/\\", 1); at != std::string::npos; at = path.find_first_of("/\\", at + 1)) {
        std::string ignored;
        if (platform::path_kind(path.substr(0, at)) == platform::PathKind::Missing)
            platform::make_directory(path.substr(0, at), ignored);
    }
    if (platform::make_directory(path, error)) return true;
    // Made meanwhile by another run, or above when the path ends with a separator.
    return platform::path_kind(path) == platform::PathKind::Folder;
}

// The `logs` folder beside the program is made only where the program's
// own folder may hold it (not under /usr, say, even for root).
bool make_directory_beside(const std::string& folder, std::string& error)
{
    const std::size_t separator = folder.find_last_of("/\\");
    const std::string parent = separator == std::string::npos ? "." : folder.substr(0, separator + 1);
    if (!platform::is_writable_directory(parent, error)) return false;
    // Another run starting at the same moment may have made it meanwhile.
    return platform::make_directory(folder, error) || platform::path_kind(folder) == platform::PathKind::Folder;
}

// The folder exists, or is made, and the program may write in it.
bool prepare_folder(const Candidate& candidate, std::string& error)
{
    const std::string& folder = candidate.folder;
    std::string reason;
    switch (platform::path_kind(folder)) {
    case platform::PathKind::Other:
        error = folder + " is not a folder";
        return false;
    case platform::PathKind::Missing:
        if (candidate.make_parents ? !make_directories(folder, reason) : !make_directory_beside(folder, reason)) {
            error = "cannot create " + folder + ": " + reason;
            return false;
        }
        break;
    case platform::PathKind::Folder:
        break;
    }
    if (platform::is_writable_directory(folder, reason)) return true;
    error = "cannot write to " + folder + ": " + reason;
    return false;
}

std::vector<Candidate> candidates(const std::string& chosen)
{
    if (!chosen.empty()) {
        std::string folder = chosen;
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        return {{folder, true}};
    }
    const char separator = platform::path_separator();
    std::vector<Candidate> result{{exe_directory() + "logs", false}};
    const std::string state = platform::user_state_directory();
    if (!state.empty()) result.push_back({state + separator + "orvalen" + separator + "logs", true});
    return result;
}

}  // namespace

bool open_log_in_best_folder(const std::string& chosen, const std::string& file_stem, std::string& error)
{
    error.clear();
    for (const Candidate& candidate : candidates(chosen)) {
        std::string reason;
        // Absolute, so that the report's `log` opens from wherever it is read.
        if (prepare_folder(candidate, reason) &&
            open_run_log_named(platform::absolute_path(candidate.folder) + platform::path_separator() + file_stem,
                               reason))
            return true;
        error += (error.empty() ? "" : "; ") + reason;
    }
    return false;
}
