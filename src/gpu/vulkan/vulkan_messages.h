// What the validation layer and the driver said through the debug
// messenger, kept so that tests can require silence. The messenger may
// call from a driver's own threads, hence the lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class VulkanMessageLog {
public:
    static constexpr std::size_t kept_messages = 20;

    // Counts every warning and error; keeps the first few texts.
    void add(bool is_error, const std::string& text);
    std::size_t warnings() const;
    std::size_t errors() const;
    // The kept texts, one per line.
    std::string text() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::size_t warnings_ = 0;
    std::size_t errors_ = 0;
    std::vector<std::string> kept_;
};
