#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error)
{
    entries.clear();
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found;
        found.name = name;
        struct stat info {};
        // A link is told as a link, never as what it points to.
        if (fstatat(dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            found.regular_file = S_ISREG(info.st_mode);
            found.modified_seconds =
                static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        }
        entries.push_back(found);
    }
    closedir(directory);
    return true;
}

}  // namespace platform
