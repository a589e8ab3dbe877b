// Verify throughput of the sweep engine on the simulated backend against a
// plain memcpy of the same bytes (one copy of the whole buffer into another),
// and against the copy that every backend read makes (the same bytes in the
// verify's chunks into one reused chunk buffer; verify can never beat that
// one, so its ratio shows what the comparison adds); then memory whose every
// word reads back wrong against clean memory. On the fake CUDA driver with a
// modelled link, the sweep's verify rate against the link rate, with reads
// that overlap the comparison and with synchronous ones. Each figure is the
// best of a few interleaved runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/format.h"
#if VERIFY_BENCH_FAKES
#include "fake_drivers.h"
#include "gpu/cuda/cuda_backend.h"
#endif
#include "engine/test_support/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"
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

// Memory that holds garbage whatever is written: a dead chip. Its reads cost
// what a clean read costs.
class GarbageBackend : public SimulatedMemoryBackend {
public:
    bool allocate(std::uint64_t bytes, std::string& error) override
    {
        if (!SimulatedMemoryBackend::allocate(bytes, error))
            return false;
        std::vector<std::uint32_t> words(1 << 18);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t offset = 0; offset < bytes; offset += 4 * words.size()) {
            for (std::uint32_t& word : words) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                word = static_cast<std::uint32_t>(state) | 1u;  // never a pattern's word
            }
            const std::uint64_t length = std::min<std::uint64_t>(bytes - offset, 4 * words.size());
            if (!SimulatedMemoryBackend::write(offset, words.data(), length, error))
                return false;
        }
        return true;
    }
    bool fill(std::uint64_t, std::uint64_t, std::uint32_t, std::string&) override { return true; }
    bool write(std::uint64_t, const void*, std::uint64_t, std::string&) override { return true; }
};

// Verify time of one pass of `plan` (one pattern) over the backend, which
// must find `garbage` memory: every word wrong, or none.
double verify_seconds(SweepEngine& engine, const SweepPlan& plan, bool garbage = false)
{
    const SweepResult result = engine.run_sweep(plan);
    const std::uint64_t wrong_words = garbage ? result.bytes_verified / 4 : 0;
    if (!result.completed || result.passes.size() != 1 || result.passes[0].mismatches != wrong_words) {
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

#if VERIFY_BENCH_FAKES
const double link_rate = 4.0 * (1ull << 30);

// Verify rate of one pass of `pattern` over `bytes` on a fake card behind a
// link of `link_rate`; `async_copies` counts the copies that overlapped.
double fake_verify_rate(const std::string& variant, bool garbage, std::uint64_t bytes, const TestPattern& pattern,
                        std::uint64_t& async_copies)
{
    FakeDriverFiles files("verify_bench");
    files.configure_cuda("device = Bench Card | 0000:01:00.0 | " + std::to_string(2 * bytes) +
                         "\nlink_rate = " + std::to_string(static_cast<std::uint64_t>(link_rate)) +
                         "\ndevice_bandwidth = " + std::to_string(64ull << 30) + "\n" +
                         (garbage ? "dead_region = 0 0\n" : "") +
                         // The host path's reads are measured here; gpu_verify_bench has the GPU path.
                         "jit_refuse = the host path is measured\n");
    CudaDriver driver;
    driver.use_library_at(fake_library_path(variant));
    std::string error;
    SweepResult result;
    if (driver.load(error)) {
        CudaMemoryBackend cuda(driver, 0);
        if (cuda.allocate(bytes, error)) {
            SweepPlan plan = make_plan(test_profiles()[0], bytes, 0);
            plan.patterns = {pattern};
            plan.stop_on_failing_pass = false;
            result = SweepEngine(&cuda, nullptr, {}).run_sweep(plan);
            error = result.error;
        }
    }
    driver.unload();
    // A dead chip's words are unrelated to the stored ones: all but a
    // handful that happen to match are wrong.
    const std::uint64_t words = bytes / 4;
    if (!result.completed || result.passes.size() != 1 ||
        (garbage ? result.passes[0].mismatches < words - words / 1000 : result.passes[0].mismatches != 0)) {
        std::fprintf(stderr, "fake driver (%s): unexpected result %s\n", variant.c_str(), error.c_str());
        std::exit(1);
    }
    async_copies = files.cuda_report()["calls.cuMemcpyDtoHAsync"];
    return rate(bytes, result.passes[0].verify_seconds);
}

void print_fake_driver_figures(const TestPattern& pattern)
{
    const std::uint64_t bytes = 1ull << 30;
    std::printf("\nfake driver, %s link, %s, %s (best of 3):\n", format_rate(link_rate).c_str(),
                format_bytes(bytes).c_str(), pattern.name.c_str());
    std::printf("%-12s %-13s %-12s %-7s %-13s %-14s %s\n", "read-back", "async copies", "verify", "/link", "garbage",
                "garbage/verify", "/link");
    for (const char* variant : {"cuda", "cuda-no-async"}) {
        double clean = 0, garbage = 0;
        std::uint64_t copies = 0;
        for (int i = 0; i < 3; ++i) {
            clean = std::max(clean, fake_verify_rate(variant, false, bytes, pattern, copies));
            garbage = std::max(garbage, fake_verify_rate(variant, true, bytes, pattern, copies));
        }
        std::printf("%-12s %-13llu %-12s %-7.2f %-13s %-14.2f %.2f\n",
                    copies > 0 ? "overlapped" : "synchronous", static_cast<unsigned long long>(copies),
                    format_rate(clean).c_str(), clean / link_rate, format_rate(garbage).c_str(), garbage / clean,
                    garbage / link_rate);
    }
}
#endif

}  // namespace

// `verify_bench link` prints the fake driver's figures alone.
int main(int argc, char** argv)
{
    const bool link_only = argc > 1 && std::string(argv[1]) == "link";
    std::vector<std::uint64_t> sizes = {256ull << 20, 1ull << 30};
    if (link_only)
        sizes.clear();
    const TestPattern constant = {"checkerboard (0xAAAAAAAA)", Constant, 0xAAAAAAAAu, 0};
    const TestPattern address = {"address-as-data", AddressAsData, 0, 0};

    if (!link_only)
        std::printf("%-10s %-10s %-9s %-12s %-12s %-7s %-12s %-7s %-12s %s\n", "size", "chunk", "pattern", "verify",
                "memcpy", "ratio", "chunk copy", "ratio", "garbage", "garbage/verify");
    for (std::uint64_t bytes : sizes) {
        SimulatedMemoryBackend backend;
        GarbageBackend garbage;
        std::string error;
        if (!backend.allocate(bytes, error) || !garbage.allocate(bytes, error)) {
            std::fprintf(stderr, "allocate: %s\n", error.c_str());
            return 1;
        }
        SweepPlan constant_plan = make_plan(test_profiles()[0], bytes, 0);
        constant_plan.patterns = {constant};
        constant_plan.stop_on_failing_pass = false;
        SweepPlan address_plan = constant_plan;
        address_plan.patterns = {address};
        const std::uint64_t chunk = constant_plan.chunk_bytes;
        SweepEngine engine(&backend, nullptr, {});
        SweepEngine garbage_engine(&garbage, nullptr, {});
        std::vector<unsigned char> source(bytes, 0x5A);
        std::vector<unsigned char> chunk_target(chunk);
        std::vector<unsigned char> whole_target(bytes, 0);

        // Interleaved, so that a busy machine hurts every figure alike.
        double best_constant = 0, best_address = 0, best_chunked = 0, best_whole = 0;
        double best_garbage_constant = 0, best_garbage_address = 0;
        for (int i = 0; i < runs; ++i) {
            keep_best(best_constant, verify_seconds(engine, constant_plan));
            keep_best(best_chunked, memcpy_seconds(source, chunk_target));
            keep_best(best_garbage_constant, verify_seconds(garbage_engine, constant_plan, true));
            keep_best(best_address, verify_seconds(engine, address_plan));
            keep_best(best_whole, whole_memcpy_seconds(source, whole_target));
            keep_best(best_garbage_address, verify_seconds(garbage_engine, address_plan, true));
        }

        const double chunked_rate = rate(bytes, best_chunked);
        const double whole_rate = rate(bytes, best_whole);
        struct Row {
            const char* name;
            double seconds;
            double garbage_seconds;
        };
        for (const Row& row : {Row{"constant", best_constant, best_garbage_constant},
                               Row{"address", best_address, best_garbage_address}}) {
            const double verify_rate = rate(bytes, row.seconds);
            const double garbage_rate = rate(bytes, row.garbage_seconds);
            std::printf("%-10s %-10s %-9s %-12s %-12s %-7.2f %-12s %-7.2f %-12s %.2f\n", format_bytes(bytes).c_str(),
                        format_bytes(chunk).c_str(), row.name, format_rate(verify_rate).c_str(),
                        format_rate(whole_rate).c_str(), verify_rate / whole_rate, format_rate(chunked_rate).c_str(),
                        verify_rate / chunked_rate, format_rate(garbage_rate).c_str(), garbage_rate / verify_rate);
        }
    }
#if VERIFY_BENCH_FAKES
    print_fake_driver_figures(constant);
    print_fake_driver_figures(address);
#endif
    return 0;
}
