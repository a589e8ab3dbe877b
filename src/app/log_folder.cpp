#include "app/log_folder.h"

#include "console/run_log.h"
#include "platform/paths.h"

namespace {

// Creates `path` and every missing folder above it.
void make_directories(const std::string& path)
{
    for (std::size_t at = path.find(platform::path_separator(), 1); at != std::string::npos;
         at = path.find(platform::path_separator(), at + 1)) {
        platform::make_directory(path.substr(0, at));
    }
    platform::make_directory(path);
}

}  // namespace

std::string choose_log_folder()
{
    const std::string directory = exe_directory();
    const std::string beside = directory + "logs";
    const std::string state = platform::user_state_directory();
    if (directory.empty() || state.empty() || platform::is_writable_directory(beside) ||
        platform::is_writable_directory(directory)) {
        platform::make_directory(beside);  // usually exists already
        return beside;
    }
    const char separator = platform::path_separator();
    const std::string fallback = state + separator + "orvalen" + separator + "logs";
    make_directories(fallback);
    return fallback;
}
