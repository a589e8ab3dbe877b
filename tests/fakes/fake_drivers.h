// Test side of the fake drivers: where each variant's library is, its
// settings file and the report it writes when it is unloaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Full path of a fake variant's library, e.g. fake_library_path("cuda") or
// fake_library_path("nvml-init-v1"); the file has the real driver's name.
std::string fake_library_path(const std::string& variant);

class FakeDriverFiles {
public:
    // A fresh folder for one test's settings and reports.
    explicit FakeDriverFiles(const std::string& test_name);
    ~FakeDriverFiles();
    FakeDriverFiles(const FakeDriverFiles&) = delete;
    FakeDriverFiles& operator=(const FakeDriverFiles&) = delete;

    // Writes the settings (plus the report line) and points the fake's
    // environment variable at them. Takes effect when the fake is next loaded.
    void configure_cuda(const std::string& settings);
    void configure_nvml(const std::string& settings);

    // What the fake wrote at unload; empty when it was never unloaded.
    std::map<std::string, std::uint64_t> cuda_report() const;
    std::map<std::string, std::uint64_t> nvml_report() const;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};
