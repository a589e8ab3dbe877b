/*
 * Opens a page through xdg-open in a detached process. open_in_browser checks for a display and
 * for the program first, because a failed exec happens in a grandchild whose status nobody
 * collects.
 */
#include "platform/browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

bool has_display()
{
    // A variable that is set but empty counts as no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    const std::string folders = path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current folder: "/usr/bin::/bin" tries /usr/bin/xdg-open,
        // ./xdg-open and /bin/xdg-open.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace

bool can_open_browser()
{
    return has_display() && on_path("xdg-open");
}

bool open_in_browser(const std::string& path, std::string& error)
{
    if (!can_open_browser()) {
        error = "no display, or xdg-open is not installed";
        return false;
    }
    // Fork twice so that the browser is nobody's child here: the program
    // neither waits for it nor leaves a zombie behind.
    const pid_t child = fork();
    if (child < 0) {
        error = "cannot start xdg-open";
        return false;
    }
    if (child == 0) {
        // _exit rather than exit, so that the child does not flush its copy of the parent's stdio
        // buffers a second time.
        if (fork() != 0) _exit(0);
        // A session of its own keeps the terminal's Ctrl+C and hang-up away from the browser.
        setsid();
        const int null_device = open("/dev/null", O_RDWR);
        if (null_device >= 0) {
            dup2(null_device, 0);
            dup2(null_device, 1);
            dup2(null_device, 2);
        }
        execlp("xdg-open", "xdg-open", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // Collects the first child, which exits right after its own fork, so this wait is short.
    waitpid(child, &status, 0);
    return true;
}

}  // namespace platform
