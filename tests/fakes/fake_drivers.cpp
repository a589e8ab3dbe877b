/*
 * Gives each test a private temporary folder, writes the settings a fake driver reads there,
 * points the fake's environment variable at them and parses the report back. The order matters:
 * configure first, then load the fake, unload it, read the report, and destroy the object last,
 * because the destructor deletes the folder and the report in it.
 */
#include "fake_drivers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "platform/dynamic_library.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

std::string file_name_of(const std::string& variant)
{
    // A prefix test, so "nvml" and "nvml-init-v1" both get the NVML file name; every other variant
    // gets the CUDA one.
    return variant.compare(0, 4, "nvml") == 0 ? platform::nvml_library_file_name()
                                              : platform::cuda_library_file_name();
}

// putenv keeps the pointer, so the texts live as long as the process.
void set_variable(const std::string& name, const std::string& value)
{
    static std::set<std::string> texts;
    // A set's elements stay at their address when others are added, and setting the same text
    // again reuses the stored one.
    const std::string& text = *texts.insert(name + "=" + value).first;
    putenv(const_cast<char*>(text.c_str()));
}

void write_settings(const std::string& path, const std::string& settings, const std::string& report)
{
    std::ofstream file(path, std::ios::trunc);
    file << settings << "\nreport = " << report << "\n";
    std::error_code ignored;
    // An old report must go, or read_report would return figures from an earlier load as if the
    // next one had written them.
    fs::remove(report, ignored);
}

std::map<std::string, std::uint64_t> read_report(const std::string& path)
{
    std::map<std::string, std::uint64_t> values;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The key is everything before the first '=', and a repeated key keeps its last value.
        // Text without a number gives 0.
        values[line.substr(0, equals)] = std::strtoull(line.c_str() + equals + 1, nullptr, 10);
    }
    return values;
}

// Test binaries of several builds may run at once on one machine.
const std::string& process_folder_name()
{
    // Drawn once per process, so all tests of one run share this parent folder.
    static const std::string name = "orvalen-fake-drivers-" + std::to_string(std::random_device()());
    return name;
}

}  // namespace

std::string fake_library_path(const std::string& variant)
{
    const char separator = platform::path_separator();
    // Nothing is inserted after exe_directory(), so its result has to end with a separator.
    return platform::exe_directory() + "fakes" + separator + variant + separator + file_name_of(variant);
}

FakeDriverFiles::FakeDriverFiles(const std::string& test_name)
{
    fs::path folder = fs::temp_directory_path() / process_folder_name() / test_name;
    std::error_code ignored;
    // A second object with the same test name in this process gets the same path, so whatever is
    // left there is cleared first.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
    folder_ = folder.string();
}

FakeDriverFiles::~FakeDriverFiles()
{
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove(fs::path(folder_).parent_path(), ignored);  // only once it is empty
}

void FakeDriverFiles::configure_cuda(const std::string& settings)
{
    const std::string path = (fs::path(folder_) / "cuda.conf").string();
    write_settings(path, settings, (fs::path(folder_) / "cuda.report").string());
    set_variable("ORVALEN_FAKE_CUDA_CONFIG", path);
}

void FakeDriverFiles::configure_nvml(const std::string& settings)
{
    const std::string path = (fs::path(folder_) / "nvml.conf").string();
    write_settings(path, settings, (fs::path(folder_) / "nvml.report").string());
    set_variable("ORVALEN_FAKE_NVML_CONFIG", path);
}

std::map<std::string, std::uint64_t> FakeDriverFiles::cuda_report() const
{
    return read_report((fs::path(folder_) / "cuda.report").string());
}

std::map<std::string, std::uint64_t> FakeDriverFiles::nvml_report() const
{
    return read_report((fs::path(folder_) / "nvml.report").string());
}
