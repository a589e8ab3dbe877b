// What every stage of a sweep works with: the borrowed backend, the stop
// flag and the callbacks, and the worksite the stages keep up to date so
// that a hardware fault's failure line can say where the run was.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/memory_backend.h"

struct SweepCallbacks {
    std::function<void(const std::string&)> on_status;  // start of each pass
    std::function<void(const std::string&)> on_detail;  // write and replication timing
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;  // after each verified chunk
    std::function<void(std::uint64_t mismatches)> on_pass_verified;  // a pass's wrong words, once verified
};

// What the run is working on.
struct Worksite {
    const char* stage = "";
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::int32_t pass = 0;  // 1-based pass of the run
    std::string pattern;
};

struct SweepContext {
    MemoryBackend& backend;
    const std::atomic<bool>* stop_flag;  // may be null
    const SweepCallbacks& callbacks;
    Worksite worksite;

    bool stop_seen() const;
    void work_on(const char* stage, std::uint64_t first, std::uint64_t end);
    // Shows a detail line, when the caller watches them.
    void detail(const std::string& line) const;
    void progress(std::uint64_t done, std::uint64_t total) const;
    // Whether the backend's last failure was the hardware's.
    bool hardware_signalled() const;
};
