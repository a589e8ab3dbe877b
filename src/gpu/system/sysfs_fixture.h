// A throw-away sysfs tree for tests of the Linux display adapter reader.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/adapter_enumeration.h"

class SysfsTree {
public:
    // Unique per run: other builds' tests may use the temp folder at the same time.
    SysfsTree()
        : root(std::filesystem::temp_directory_path() / ("orvalen-sysfs-" + std::to_string(std::random_device()())))
    {
        std::filesystem::create_directories(root);
        source.sysfs_root = root.string();
        source.pci_id_databases = {(root / "missing.ids").string(), (root / "pci.ids").string()};
    }
    ~SysfsTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    // Writes a file below the root, making its folders.
    void put(const std::string& path, const std::string& text) const
    {
        const std::filesystem::path file = root / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // Makes `link` (below the root) a link to the folder `target` (below the root).
    void link_folder(const std::string& link, const std::string& target) const
    {
        std::filesystem::create_directories((root / link).parent_path());
        std::filesystem::create_directory_symlink(root / target, root / link);
    }

    const std::filesystem::path root;
    platform::DisplayAdapterSource source;
};
