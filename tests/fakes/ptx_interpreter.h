// A small interpreter for the PTX the program's kernels are written in, so
// that the fake driver runs the text the program ships instead of a host
// copy of what the text was meant to do. It knows the instructions those
// kernels use (anything else is refused when the module is parsed), runs
// the threads of a block in lock-step between barriers, a warp's lanes
// together at each vote, over shared memory of the block and global memory
// that the caller supplies, and counts what a launch would cost on a card.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ptx {

// Global memory as the kernels see it. false: no allocation there.
class GlobalMemory {
public:
    virtual ~GlobalMemory() = default;
    virtual bool load(std::uint64_t address, void* out, unsigned bytes) = 0;
    virtual bool store(std::uint64_t address, const void* in, unsigned bytes) = 0;
};

// What one launch did, for the duration model.
struct LaunchCount {
    // Per warp: the instructions of its busiest lane (a warp issues each
    // instruction once for all its lanes), summed over warps.
    std::uint64_t warp_instructions = 0;
    // Atomics are serialised on a shared address: per warp-wide atomic, the
    // number of lanes on its most used address, summed.
    std::uint64_t atomic_steps = 0;
    std::uint64_t global_bytes = 0;
};

// A card for the duration model. The defaults are a small card of three
// multiprocessors (a GT 1030-class part).
struct CardModel {
    unsigned sm_count = 3;
    double clock_hz = 1.4e9;
    unsigned issue_per_clock = 4;           // warp instructions per SM per clock
    double clocks_per_atomic_step = 4;      // a read-modify-write of one bank
    double bandwidth = 48e9;                // bytes per second
    double launch_seconds = 5e-6;

    // The launch's time: its memory traffic or its instructions and
    // serialised atomics spread over the SMs, whichever takes longer.
    double seconds(const LaunchCount& count) const;
};

struct Program;

class Module {
public:
    Module();
    ~Module();
    Module(Module&&) noexcept;
    Module& operator=(Module&&) noexcept;

    // Parses PTX text; the error names the line it could not take.
    bool parse(const std::string& text, std::string& error);
    std::vector<std::string> entry_names() const;

    // The parameters of a launch of `entry` as cuLaunchKernel takes them
    // (a pointer to each value), copied into the entry's parameter space.
    bool pack(const std::string& entry, void** parameters, std::vector<unsigned char>& packed,
              std::string& error) const;
    // Runs `entry` with a grid of `grid` blocks of `block` threads (x only)
    // and packed parameters. The error says why the kernel could not go on
    // (an illegal address, a vote without all its lanes); what it wrote
    // until then stays written.
    bool run(const std::string& entry, unsigned grid, unsigned block, const std::vector<unsigned char>& packed,
             GlobalMemory& memory, LaunchCount& count, std::string& error) const;
    bool run(const std::string& entry, unsigned grid, unsigned block, void** parameters, GlobalMemory& memory,
             LaunchCount& count, std::string& error) const;

private:
    std::unique_ptr<Program> program_;
};

}  // namespace ptx
