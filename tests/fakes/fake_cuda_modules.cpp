// Module and kernel support of the fake CUDA driver. cuModuleLoadData(Ex)
// parses the PTX text it is given (ptx_interpreter.h); cuLaunchKernel runs
// the kernel of that name from that text on the fake's memory, with the
// launch's grid and parameters, reading memory with the fake's faults as
// the device would, and models its duration on the card (fake_device.h):
// a kernel that passes the watchdog of a card with kernel_exec_timeout
// set leaves CUDA_ERROR_LAUNCH_TIMEOUT on the context. Large launches may
// run host twins of the program's kernels instead, which move their bytes
// at the modelled bandwidth and know no watchdog.
//
// Settings (same file as the driver's):
//   kernels = interpret|twin    every launch runs the PTX, or every launch of
//                               the program's kernels runs its twin. Default:
//                               launches of up to 256 Ki words (1 MiB) run the
//                               PTX, larger ones the twin.
//   jit_refuse = <log text>     modules are refused with CUDA_ERROR_INVALID_PTX
//                               and this text in the JIT error log
//   twin_blind_from = <bytes>   the verify twin misses every fault at or past
//                               this offset of the allocation (the verify
//                               kernel then always runs as its twin)
//   twin_phantom_at = <bytes>   the verify twin reports a fault (bit 0 read as
//                               1) at this offset whenever its range covers it
//                               (likewise)
//   kernel_fails_over = <bytes> <n>  the n-th launch of the program's kernels
//                               whose words cover this offset of the
//                               allocation fails on the device with
//                               CUDA_ERROR_LAUNCH_FAILED: a failure at a place
//                               in the run, whatever the launches' sizes
// Launches are queued device work (see fake_device.h): a launch failure is
// `fail = cuLaunchKernel <result> [n|every]`, a kernel that fails on the
// device `fail_work = cuLaunchKernel 719 [n|every]`.
//
// Build switch: FAKE_CUDA_MODULES (0: no module exports, as an old driver).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fake_config.h"
#include "fake_cuda_device.h"
#include "ptx_interpreter.h"

#ifndef FAKE_CUDA_MODULES
#define FAKE_CUDA_MODULES 1
#endif

namespace {

enum : unsigned int {
    success = 0,
    invalid_value = 1,
    invalid_context = 201,
    invalid_handle = 400,
    invalid_ptx = 218,
    not_found = 500,
    illegal_address = 700,
    launch_failed = 719,
    launch_timeout = 702,
    ecc_uncorrectable = 214,
    illegal_instruction = 715,
    not_supported = 801,
};

constexpr int jit_error_log_buffer = 5;
constexpr int jit_error_log_buffer_size = 6;
constexpr std::uint64_t no_offset = ~0ull;

enum class Kernels { by_size, interpret, twin };
// By default larger launches run the twins: the interpreter costs far more
// than the device it models, and in a sanitizer build far more again, where
// a wizard run's first launches must still answer a stop within seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t interpreted_words_at_most = 1ull << 12;
#else
constexpr std::uint64_t interpreted_words_at_most = 1ull << 18;
#endif

struct Settings {
    Kernels kernels = Kernels::by_size;
    bool refuse = false;
    std::string refusal_log;
    std::uint64_t blind_from = no_offset;
    std::uint64_t phantom_at = no_offset;
    std::uint64_t fails_over = no_offset;
    std::uint64_t fails_over_nth = 0;

    Settings()
    {
        for (const auto& setting : fake::read_settings("ORVALEN_FAKE_CUDA_CONFIG")) {
            if (setting.first == "kernels") {
                kernels = setting.second == "interpret" ? Kernels::interpret
                          : setting.second == "twin"    ? Kernels::twin
                                                        : Kernels::by_size;
            } else if (setting.first == "jit_refuse") {
                refuse = true;
                refusal_log = setting.second;
            } else if (setting.first == "twin_blind_from") {
                blind_from = fake::to_number(setting.second);
            } else if (setting.first == "twin_phantom_at") {
                phantom_at = fake::to_number(setting.second);
            } else if (setting.first == "kernel_fails_over") {
                std::istringstream words(setting.second);
                std::string offset, nth;
                words >> offset >> nth;
                fails_over = offset.empty() ? no_offset : fake::to_number(offset);
                fails_over_nth = nth.empty() ? 1 : fake::to_number(nth);
            }
        }
    }
};

const Settings& settings()
{
    static const Settings values;
    return values;
}

struct Module {
    std::vector<std::string> entries;
    ptx::Module program;
    bool live = true;
};

struct Function {
    Module* module;
    std::string name;
};

// Handles stay allocated until the library goes away, so a stale one is
// recognised instead of followed. The count is a plain integer, which the
// driver's report can still read during static destruction.
struct Handles {
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::unique_ptr<Function>> functions;
};
Handles handles;
std::uint64_t live_module_count = 0;

// What the interpreted launches did, for the fake's report.
struct KernelStats {
    std::uint64_t interpreted = 0;
    std::uint64_t twins = 0;
    std::uint64_t timed_out = 0;
    std::uint64_t failed = 0;
    std::uint64_t over_failing_offset = 0;  // launches that covered kernel_fails_over
    double longest_seconds = 0;
};
KernelStats kernel_stats;

bool looks_like_ptx(const char* text)
{
    const std::string ptx(text);
    return ptx.find(".version ") != std::string::npos && ptx.find(".target ") != std::string::npos;
}

void write_log(unsigned int option_count, const int* options, void** values, const std::string& text)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::size_t size_slot = option_count;
    for (unsigned int i = 0; i < option_count; ++i) {
        if (options[i] == jit_error_log_buffer) buffer = static_cast<char*>(values[i]);
        if (options[i] == jit_error_log_buffer_size) {
            size = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(values[i]));
            size_slot = i;
        }
    }
    if (buffer == nullptr || size == 0) return;
    const std::size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    if (size_slot < option_count) values[size_slot] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(count + 1));
}

[[maybe_unused]] unsigned int load(const char* call, void** module, const void* image, unsigned int option_count, int* options,
                  void** values)
{
    if (unsigned int forced = fake_cuda::enter_call(call)) return forced;
    if (module == nullptr || image == nullptr || (option_count > 0 && (options == nullptr || values == nullptr)))
        return invalid_value;
    if (!fake_cuda::context_current()) return invalid_context;
    const char* text = static_cast<const char*>(image);
    if (settings().refuse || !looks_like_ptx(text)) {
        write_log(option_count, options, values,
                  settings().refuse ? settings().refusal_log : "ptxas fatal   : not PTX text");
        return invalid_ptx;
    }
    auto loaded = std::make_unique<Module>();
    std::string error;
    if (!loaded->program.parse(text, error)) {
        write_log(option_count, options, values, "ptxas (fake driver's interpreter) : " + error);
        return invalid_ptx;
    }
    loaded->entries = loaded->program.entry_names();
    handles.modules.push_back(std::move(loaded));
    ++live_module_count;
    *module = handles.modules.back().get();
    return success;
}

[[maybe_unused]] unsigned int unload(void* module)
{
    if (unsigned int forced = fake_cuda::enter_call("cuModuleUnload")) return forced;
    Module* entry = static_cast<Module*>(module);
    if (entry == nullptr || !entry->live) return invalid_handle;
    entry->live = false;
    --live_module_count;
    return success;
}

[[maybe_unused]] unsigned int get_function(void** function, void* module, const char* name)
{
    if (unsigned int forced = fake_cuda::enter_call("cuModuleGetFunction")) return forced;
    Module* entry = static_cast<Module*>(module);
    if (function == nullptr || name == nullptr) return invalid_value;
    if (entry == nullptr || !entry->live) return invalid_handle;
    for (const std::string& known : entry->entries) {
        if (known == name) {
            handles.functions.push_back(std::make_unique<Function>(Function{entry, name}));
            *function = handles.functions.back().get();
            return success;
        }
    }
    return not_found;
}

template <typename T>
T parameter(void** parameters, std::size_t index)
{
    T value;
    std::memcpy(&value, parameters[index], sizeof value);
    return value;
}

// Host twin of orvalen_verify_words, with the parameters of one launch.
struct VerifyLaunch {
    static constexpr bool writes = false;  // it reads the words it verifies
    std::uint64_t base, first, count;
    std::uint32_t mode, value;
    std::uint64_t chunk_words, counters_address, flags_address;

    explicit VerifyLaunch(void** parameters)
        : base(parameter<std::uint64_t>(parameters, 0)), first(parameter<std::uint64_t>(parameters, 1)),
          count(parameter<std::uint64_t>(parameters, 2)), mode(parameter<std::uint32_t>(parameters, 3)),
          value(parameter<std::uint32_t>(parameters, 4)), chunk_words(parameter<std::uint64_t>(parameters, 5)),
          counters_address(parameter<std::uint64_t>(parameters, 6)), flags_address(parameter<std::uint64_t>(parameters, 7))
    {
    }

    bool in_range() const
    {
        return count == 0 || (chunk_words != 0 && fake_cuda::in_allocation(base + first * 4, count * 4) &&
                              fake_cuda::in_allocation(counters_address, 65 * 8) &&
                              fake_cuda::in_allocation(flags_address, ((first + count - 1) / chunk_words + 1) * 4));
    }

    void run() const
    {
        if (count == 0) return;
        auto* counters = reinterpret_cast<std::uint64_t*>(counters_address);
        auto* flags = reinterpret_cast<std::uint32_t*>(flags_address);
        const std::uint64_t start = fake_cuda::allocation_offset(base);
        const std::uint64_t phantom_at = settings().phantom_at;
        const std::uint64_t blind_from = settings().blind_from;
        bool counted = false;

        std::vector<std::uint32_t> words(1u << 16);
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t n = count - done < words.size() ? count - done : words.size();
            const std::uint64_t w0 = first + done;
            fake_cuda::device_read(base + w0 * 4, words.data(), n * 4);
            // A broken twin is blind past its offset: those words count as right.
            std::uint64_t seen = n;
            if (blind_from <= start + w0 * 4) seen = 0;
            else if (blind_from < start + (w0 + n) * 4) seen = (blind_from - start + 3) / 4 - w0;
            for (std::uint64_t j = seen; j < n; ++j) words[j] = expected_word(w0 + j);
            counted = count_words(words.data(), w0, n, counters, flags) || counted;
            const std::uint64_t phantom = phantom_at >= start ? (phantom_at - start) / 4 : ~0ull;
            if (phantom_at % 4 == 0 && phantom >= w0 && phantom < w0 + n) {
                // Bit 0 read as 1, counted as a wrong word even where 1 was written.
                ++counters[0];
                if ((expected_word(phantom) & 1u) == 0) ++counters[1];
                flags[phantom / chunk_words] = 1;
                counted = true;
            }
            done += n;
        }
        if (counted) {
            fake_cuda::device_written(counters_address, 65 * 8);
            fake_cuda::device_written(flags_address, ((first + count - 1) / chunk_words + 1) * 4);
        }
    }

    std::uint32_t expected_word(std::uint64_t w) const { return mode == 0 ? value : static_cast<std::uint32_t>(w); }

    // Counts the wrong words of `n` words read from word `w0` on, as the
    // kernel's atomics would: per bit, read 1 where 0 was written and read 0
    // where 1 was. Branch-free, in byte lanes of 255 words at most, so that
    // memory full of wrong words costs about what the device model says.
    bool count_words(const std::uint32_t* read, std::uint64_t w0, std::uint64_t n, std::uint64_t* counters,
                     std::uint32_t* flags) const
    {
        std::uint64_t wrong_words = 0;
        for (std::uint64_t first_word = 0; first_word < n; first_word += 255) {
            const std::uint64_t m = n - first_word < 255 ? n - first_word : 255;
            // Clean stretches, the usual case, cost one compare a word.
            std::uint32_t any_wrong = 0;
            for (std::uint64_t j = first_word; j < first_word + m; ++j) any_wrong |= read[j] ^ expected_word(w0 + j);
            if (any_wrong == 0) continue;
            std::uint32_t read_1[8] = {};
            std::uint32_t read_0[8] = {};
            for (std::uint64_t j = first_word; j < first_word + m; ++j) {
                const std::uint32_t x = read[j] ^ expected_word(w0 + j);
                const std::uint32_t x1 = x & read[j];
                const std::uint32_t x0 = x & ~read[j];
                wrong_words += x != 0;
                for (int k = 0; k < 8; ++k) {
                    read_1[k] += (x1 >> k) & 0x01010101u;
                    read_0[k] += (x0 >> k) & 0x01010101u;
                }
            }
            for (int k = 0; k < 8; ++k) {
                for (int lane = 0; lane < 4; ++lane) {
                    counters[1 + 8 * lane + k] += (read_1[k] >> (8 * lane)) & 0xFFu;
                    counters[33 + 8 * lane + k] += (read_0[k] >> (8 * lane)) & 0xFFu;
                }
            }
        }
        if (wrong_words == 0) return false;
        counters[0] += wrong_words;
        for (std::uint64_t j = 0; j < n; j += chunk_words - (w0 + j) % chunk_words) {
            const std::uint64_t end = std::min(n, j + chunk_words - (w0 + j) % chunk_words);
            for (std::uint64_t k = j; k < end; ++k) {
                if (read[k] != expected_word(w0 + k)) {
                    flags[(w0 + k) / chunk_words] = 1;
                    break;
                }
            }
        }
        return true;
    }
};

// Host twin of orvalen_fill_word_indices.
struct FillLaunch {
    static constexpr bool writes = true;
    std::uint64_t base, first, count;

    explicit FillLaunch(void** parameters)
        : base(parameter<std::uint64_t>(parameters, 0)), first(parameter<std::uint64_t>(parameters, 1)),
          count(parameter<std::uint64_t>(parameters, 2))
    {
    }

    bool in_range() const { return count == 0 || fake_cuda::in_allocation(base + first * 4, count * 4); }

    void run() const
    {
        auto* words = reinterpret_cast<std::uint32_t*>(base);
        for (std::uint64_t w = first; w < first + count; ++w) words[w] = static_cast<std::uint32_t>(w);
        if (count > 0) fake_cuda::device_written(base + first * 4, count * 4);
    }
};

// Each twin moves its range's bytes once, at the modelled device bandwidth.
template <typename Launch>
unsigned int queue_twin(void** parameters)
{
    const Launch launch(parameters);
    if (!launch.in_range()) return illegal_address;
    ++kernel_stats.twins;
    const unsigned int ecc =
        fake_cuda::ecc_touched(launch.base + launch.first * 4, launch.count * 4, Launch::writes) ? static_cast<unsigned int>(ecc_uncorrectable) : 0u;
    fake_cuda::queue_work("cuLaunchKernel", 4.0 * static_cast<double>(launch.count), [launch] { launch.run(); }, ecc);
    return success;
}

// The fake's memory as a kernel sees it: each 4 KiB block of an allocation
// is read once, with the faults applied as device_read does, and what the
// kernel writes goes to the memory and to the block it read.
class KernelMemory : public ptx::GlobalMemory {
public:
    static constexpr std::uint64_t block_bytes = 4096;

    // Whether the kernel met memory with uncorrectable ECC errors.
    bool ecc_met() const { return ecc_met_; }

    ~KernelMemory() override
    {
        for (const auto& block : written_) fake_cuda::device_written(block.first, block.second);
    }

    bool load(std::uint64_t address, void* out, unsigned bytes) override
    {
        std::uint64_t block = 0, length = 0;
        if (!locate(address, bytes, block, length)) return false;
        if (block != last_block_) {
            std::vector<unsigned char>& copy = blocks_[block];
            if (copy.empty()) {
                copy.resize(length);
                fake_cuda::device_read(block, copy.data(), length);
                ecc_met_ = ecc_met_ || fake_cuda::ecc_touched(block, length, false);
            }
            last_block_ = block;
            last_copy_ = copy.data();
        }
        std::memcpy(out, last_copy_ + (address - block), bytes);
        return true;
    }

    bool store(std::uint64_t address, const void* in, unsigned bytes) override
    {
        std::uint64_t block = 0, length = 0;
        if (!locate(address, bytes, block, length)) return false;
        ecc_met_ = ecc_met_ || fake_cuda::ecc_touched(address, bytes, true);
        std::memcpy(reinterpret_cast<void*>(address), in, bytes);
        auto copy = blocks_.find(block);
        if (copy != blocks_.end()) std::memcpy(copy->second.data() + (address - block), in, bytes);
        written_.emplace(block, length);
        return true;
    }

private:
    // The block of an allocation that holds [address, address + bytes).
    bool locate(std::uint64_t address, unsigned bytes, std::uint64_t& block, std::uint64_t& length)
    {
        if (size_ == 0 || address < start_ || address + bytes > start_ + size_) {
            if (!fake_cuda::allocation_at(address, start_, size_) || address + bytes > start_ + size_) {
                start_ = size_ = 0;
                return false;
            }
        }
        block = start_ + (address - start_) / block_bytes * block_bytes;
        length = std::min(block_bytes, start_ + size_ - block);
        return address + bytes <= block + length;
    }

    std::uint64_t start_ = 0, size_ = 0;
    std::unordered_map<std::uint64_t, std::vector<unsigned char>> blocks_;
    std::uint64_t last_block_ = ~0ull;
    const unsigned char* last_copy_ = nullptr;
    std::map<std::uint64_t, std::uint64_t> written_;
    bool ecc_met_ = false;
};

// Runs the launch's kernel from the module's own text when the device gets
// to it, on the card the device model describes.
unsigned int queue_interpreted(const Function& function, unsigned int grid, unsigned int block, void** parameters,
                               std::uint64_t words)
{
    auto packed = std::make_shared<std::vector<unsigned char>>();
    std::string error;
    if (!function.module->program.pack(function.name, parameters, *packed, error)) return invalid_value;
    const Module* module = function.module;
    const std::string name = function.name;
    ++kernel_stats.interpreted;
    fake_cuda::queue_kernel("cuLaunchKernel", 4.0 * static_cast<double>(words), [=] {
        const fake::DeviceModel& model = fake_cuda::model();
        ptx::CardModel card;
        card.sm_count = model.sm_count();
        card.bandwidth = model.device_bandwidth();
        ptx::LaunchCount count;
        std::string run_error;
        bool ran = false;
        bool ecc_met = false;
        {
            KernelMemory memory;
            ran = module->program.run(name, grid, block, *packed, memory, count, run_error);
            ecc_met = memory.ecc_met();
        }
        fake::KernelOutcome outcome;
        outcome.seconds = card.seconds(count);
        if (ecc_met) outcome.result = ecc_uncorrectable;
        if (!ran) {
            ++kernel_stats.failed;
            outcome.result = run_error.find("illegal address") != std::string::npos ? illegal_address
                                                                                       : illegal_instruction;
        }
        if (model.kernel_exec_timeout() && outcome.seconds > model.watchdog_seconds()) {
            ++kernel_stats.timed_out;
            outcome.result = launch_timeout;
            outcome.seconds = model.watchdog_seconds();
        }
        kernel_stats.longest_seconds = std::max(kernel_stats.longest_seconds, outcome.seconds);
        return outcome;
    });
    return success;
}

// Whether this launch of one of the program's kernels (base, first word and
// word count first) is the one kernel_fails_over picks.
bool picked_to_fail(void** parameters)
{
    const Settings& chosen = settings();
    if (chosen.fails_over == no_offset) return false;
    const std::uint64_t word = chosen.fails_over / 4, first = parameter<std::uint64_t>(parameters, 1);
    if (word < first || word - first >= parameter<std::uint64_t>(parameters, 2)) return false;
    return ++kernel_stats.over_failing_offset == chosen.fails_over_nth;
}

bool runs_as_twin(const std::string& name, std::uint64_t words)
{
    const Settings& chosen = settings();
    if (name == "orvalen_verify_words" && (chosen.blind_from != no_offset || chosen.phantom_at != no_offset))
        return true;  // the broken twin is what is under test
    if (chosen.kernels == Kernels::twin) return true;
    if (chosen.kernels == Kernels::interpret) return false;
    return words > interpreted_words_at_most;
}

[[maybe_unused]] unsigned int launch(void* function, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                    unsigned int block_x, unsigned int block_y, unsigned int block_z, unsigned int shared_bytes,
                    void* stream, void** parameters, void** extra)
{
    if (unsigned int forced = fake_cuda::enter_call("cuLaunchKernel")) return forced;
    const Function* entry = static_cast<const Function*>(function);
    if (entry == nullptr || !entry->module->live) return invalid_handle;
    if (!fake_cuda::context_current()) return invalid_context;
    if (unsigned int state = fake_cuda::device_state()) return state;
    const std::uint64_t threads = std::uint64_t(block_x) * block_y * block_z;
    if (grid_x == 0 || grid_y == 0 || grid_z == 0 || threads == 0 || threads > 1024 || shared_bytes > 48 * 1024 ||
        stream != nullptr || parameters == nullptr || extra != nullptr)
        return invalid_value;
    if (grid_y != 1 || grid_z != 1 || block_y != 1 || block_z != 1) return not_supported;  // the kernels are 1-D
    // The program's kernels take their word count third.
    const bool ours = entry->name == "orvalen_verify_words" || entry->name == "orvalen_fill_word_indices";
    const std::uint64_t words = ours ? parameter<std::uint64_t>(parameters, 2) : 0;
    // The parameters are taken at the launch, as the driver does; the kernel
    // runs when the device gets to it.
    if (ours && picked_to_fail(parameters)) {
        fake_cuda::queue_work("cuLaunchKernel", 4.0 * static_cast<double>(words), [] {}, launch_failed);
        return success;
    }
    if (ours && runs_as_twin(entry->name, words)) {
        if (entry->name == "orvalen_verify_words") return queue_twin<VerifyLaunch>(parameters);
        return queue_twin<FillLaunch>(parameters);
    }
    return queue_interpreted(*entry, grid_x, block_x, parameters, words);
}

}  // namespace

std::uint64_t fake_cuda::live_modules()
{
    return live_module_count;
}

std::vector<std::pair<std::string, std::uint64_t>> fake_cuda::kernel_report()
{
    return {{"interpreted_launches", kernel_stats.interpreted},
            {"twin_launches", kernel_stats.twins},
            {"timed_out_launches", kernel_stats.timed_out},
            {"failed_launches", kernel_stats.failed},
            {"longest_launch_us", static_cast<std::uint64_t>(kernel_stats.longest_seconds * 1e6)}};
}

#if FAKE_CUDA_MODULES
extern "C" {

FAKE_EXPORT unsigned int cuModuleLoadData(void** module, const void* image)
{
    const fake::DriverLock lock;
    return load("cuModuleLoadData", module, image, 0, nullptr, nullptr);
}
FAKE_EXPORT unsigned int cuModuleLoadDataEx(void** module, const void* image, unsigned int option_count, int* options,
                                            void** values)
{
    const fake::DriverLock lock;
    return load("cuModuleLoadDataEx", module, image, option_count, options, values);
}
FAKE_EXPORT unsigned int cuModuleUnload(void* module) { const fake::DriverLock lock; return unload(module); }
FAKE_EXPORT unsigned int cuModuleGetFunction(void** function, void* module, const char* name)
{
    const fake::DriverLock lock;
    return get_function(function, module, name);
}
FAKE_EXPORT unsigned int cuLaunchKernel(void* function, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                                        unsigned int block_x, unsigned int block_y, unsigned int block_z,
                                        unsigned int shared_bytes, void* stream, void** parameters, void** extra)
{
    const fake::DriverLock lock;
    return launch(function, grid_x, grid_y, grid_z, block_x, block_y, block_z, shared_bytes, stream, parameters,
                  extra);
}

}  // extern "C"
#endif
