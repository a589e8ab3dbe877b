// Verify throughput of the sweep engine on the simulated backend against a
// plain memcpy of the same bytes (one copy of the whole buffer into another),
// and against the copy that every backend read makes (the same bytes in the
// verify's chunks into one reused chunk buffer; verify can never beat that
// one, so its ratio shows what the comparison adds). Each figure is the best
// of a few interleaved runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/format.h"
#include "engine/simulated_backend.h"
#include "engine/sweep_engine.h"
#include "engine/test_patterns.h"

namespace {

const int runs = 7;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void keep_best(double& best, double seconds)
{
    if (best == 0 || seconds < best)
        best = seconds;
}

// Verify time of one clean pass of `plan` (one pattern) over the backend.
double verify_seconds(SweepEngine& engine, const SweepPlan& plan)
{
    const SweepResult result = engine.run_sweep(plan);
    if (!result.completed || result.passes.size() != 1 || result.passes[0].mismatches != 0) {
        std::fprintf(stderr, "unexpected result: %s\n", result.error.c_str());
        std::exit(1);
    }
    return result.passes[0].verify_seconds;
}

double whole_memcpy_seconds(const std::vector<unsigned char>& source, std::vector<unsigned char>& target)
{
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data(), source.data(), source.size());
    const double t = seconds_since(start);
    volatile unsigned char keep = target[source.size() - 1];
    (void)keep;
    return t;
}

// Copies `bytes` out of one buffer in `chunk`-sized pieces into a single
// chunk buffer: the copy a backend read does, without the comparison.
double memcpy_seconds(const std::vector<unsigned char>& source, std::vector<unsigned char>& target)
{
    const std::uint64_t bytes = source.size();
    const std::uint64_t chunk = target.size();
    unsigned sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t offset = 0; offset < bytes; offset += chunk) {
        const std::uint64_t length = std::min(chunk, bytes - offset);
        std::memcpy(target.data(), source.data() + offset, length);
        sink += target[length - 1];
    }
    const double t = seconds_since(start);
    volatile unsigned keep = sink;
    (void)keep;
    return t;
}

double rate(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

}  // namespace

int main()
{
    const std::uint64_t sizes[] = {256ull << 20, 1ull << 30};
    const TestPattern constant = {"checkerboard (0xAAAAAAAA)", Constant, 0xAAAAAAAAu, 0};
    const TestPattern address = {"address-as-data", AddressAsData, 0, 0};

    std::printf("%-10s %-10s %-9s %-12s %-12s %-7s %-12s %s\n", "size", "chunk", "pattern", "verify", "memcpy",
                "ratio", "chunk copy", "ratio");
    for (std::uint64_t bytes : sizes) {
        SimulatedMemoryBackend backend;
        std::string error;
        if (!backend.allocate(bytes, error)) {
            std::fprintf(stderr, "allocate: %s\n", error.c_str());
            return 1;
        }
        SweepPlan constant_plan = make_plan(test_profiles()[0], bytes, 0);
        constant_plan.patterns = {constant};
        SweepPlan address_plan = constant_plan;
        address_plan.patterns = {address};
        const std::uint64_t chunk = constant_plan.chunk_bytes;
        SweepEngine engine(&backend, nullptr, {});
        std::vector<unsigned char> source(bytes, 0x5A);
        std::vector<unsigned char> chunk_target(chunk);
        std::vector<unsigned char> whole_target(bytes, 0);

        // Interleaved, so that a busy machine hurts every figure alike.
        double best_constant = 0, best_address = 0, best_chunked = 0, best_whole = 0;
        for (int i = 0; i < runs; ++i) {
            keep_best(best_constant, verify_seconds(engine, constant_plan));
            keep_best(best_chunked, memcpy_seconds(source, chunk_target));
            keep_best(best_address, verify_seconds(engine, address_plan));
            keep_best(best_whole, whole_memcpy_seconds(source, whole_target));
        }

        const double chunked_rate = rate(bytes, best_chunked);
        const double whole_rate = rate(bytes, best_whole);
        struct Row {
            const char* name;
            double seconds;
        };
        for (const Row& row : {Row{"constant", best_constant}, Row{"address", best_address}}) {
            const double verify_rate = rate(bytes, row.seconds);
            std::printf("%-10s %-10s %-9s %-12s %-12s %-7.2f %-12s %.2f\n", format_bytes(bytes).c_str(),
                        format_bytes(chunk).c_str(), row.name, format_rate(verify_rate).c_str(),
                        format_rate(whole_rate).c_str(), verify_rate / whole_rate, format_rate(chunked_rate).c_str(),
                        verify_rate / chunked_rate);
        }
    }
    return 0;
}
