// What a folder holds, for the program's clean-up of its own old files.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
    std::string name;  // UTF-8, without the folder
    // A plain file: not a folder, link, junction or device.
    bool regular_file = false;
    double modified_seconds = 0;  // last written, Unix seconds
};

// The entries of `folder` (not of the folders inside it); false with the
// system's reason when it cannot be read.
bool list_folder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error);

}  // namespace platform
