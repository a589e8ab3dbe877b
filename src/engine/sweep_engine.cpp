#include "engine/sweep_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console/clock.h"
#include "console/format.h"
#include "engine/device_screen.h"

namespace {

const std::uint64_t min_buffer_bytes = 4ull << 20;
const std::uint64_t fallback_chunk_bytes = 1ull << 20;
const std::size_t kept_mismatches = 12;
const std::size_t kept_masks = 32;
// The expected words are produced and compared one tile at a time, so they
// stay in the processor's cache: a clean chunk then costs a single read of
// the chunk through memcmp, and only a tile that differs is scanned word by
// word.
const std::size_t tile_words = 16384;  // 64 KiB

double rate(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

void fill_word_indices(std::uint32_t* words, std::uint64_t first_index, std::size_t count)
{
    // Word indices wrap modulo 2^32 above 16 GiB, as the cast does.
    std::uint32_t index = static_cast<std::uint32_t>(first_index);
    for (std::size_t j = 0; j < count; ++j)
        words[j] = index + static_cast<std::uint32_t>(j);
}

}  // namespace

// The host buffers of one run: a chunk to write from, a chunk to read into,
// and the expected words of one tile. A constant pattern is written into the
// expected tile once, not once per chunk.
struct SweepEngine::Buffers {
    std::vector<std::uint32_t> write;
    std::vector<std::uint32_t> read;
    std::vector<std::uint32_t> expected;
    bool expected_is_constant = false;
    std::uint32_t expected_value = 0;
};

void record_mismatch(PassResult& pass, std::uint64_t offset, std::uint32_t expected, std::uint32_t actual)
{
    ++pass.mismatches;
    if (pass.first_mismatches.size() < kept_mismatches)
        pass.first_mismatches.push_back({offset, expected, actual});

    const std::uint32_t x = expected ^ actual;
    auto mask = std::find_if(pass.xor_masks.begin(), pass.xor_masks.end(),
                             [x](const MaskCount& m) { return m.mask == x; });
    if (mask != pass.xor_masks.end())
        ++mask->count;
    else if (pass.xor_masks.size() < kept_masks)
        pass.xor_masks.push_back({x, 1});

    for (std::uint32_t rest = x; rest != 0; rest &= rest - 1) {
        const std::uint32_t b = static_cast<std::uint32_t>(__builtin_ctz(rest));  // lowest set bit first
        const std::uint32_t level = (actual >> b) & 1u;
        auto entry = std::find_if(pass.bit_counts.begin(), pass.bit_counts.end(),
                                  [b, level](const BitCount& c) { return c.bit == b && c.value == level; });
        if (entry != pass.bit_counts.end())
            ++entry->count;
        else
            pass.bit_counts.push_back({b, level, 1});
    }
}

SweepEngine::SweepEngine(MemoryBackend* backend, const std::atomic<bool>* stop_flag, SweepCallbacks callbacks)
    : backend(backend), stop_flag(stop_flag), callbacks(std::move(callbacks))
{
}

bool SweepEngine::stop_seen() const
{
    return stop_flag != nullptr && stop_flag->load();
}

SweepResult SweepEngine::run_sweep(const SweepPlan& plan)
{
    SweepResult result;
    const std::uint64_t size = backend->size();
    if (size < min_buffer_bytes) {
        result.error = "buffer is too small to be meaningful (need at least 4 MiB)";
        return result;
    }
    if (plan.patterns.empty()) {
        result.error = "no test patterns configured";
        return result;
    }

    std::uint64_t chunk = plan.chunk_bytes / 4096 * 4096;
    if (chunk == 0)
        chunk = fallback_chunk_bytes;
    if (chunk > size)
        chunk = size;

    // Whole words, rounded up, so that a chunk whose length is not a multiple
    // of 4 (possible when the chunk is the whole allocation) still fits.
    const std::size_t chunk_words = static_cast<std::size_t>(chunk / 4 + (chunk % 4 != 0 ? 1 : 0));
    Buffers buffers;
    try {
        buffers.write.assign(chunk_words, 0);
        buffers.read.assign(chunk_words, 0);
        buffers.expected.assign(std::min(chunk_words, tile_words), 0);
    } catch (const std::bad_alloc&) {
        result.error = "not enough host memory for the transfer buffers";
        return result;
    }

    Screening screening;
    start_screening(chunk, screening);

    const double start = monotonic_seconds();
    const std::uint64_t half = size / 2;
    const bool heat_soak = plan.duration_seconds > 0;
    const bool show_sweep_count = !heat_soak && plan.sweeps > 1;

    bool ended = false;
    for (std::int64_t sweep = 1; !ended; ++sweep) {  // wide: sweeps may be INT32_MAX
        // A heat soak always starts its first sweep, and a begun sweep runs to its end.
        if (heat_soak ? sweep > 1 && monotonic_seconds() - start >= plan.duration_seconds : sweep > plan.sweeps)
            break;

        for (const TestPattern& pattern : plan.patterns) {
            if (stop_seen()) {
                result.aborted = true;
                ended = true;
                break;
            }

            PassResult pass;
            pass.pattern_name = pattern.name;
            pass.value = pattern.value;
            pass.sweep = static_cast<std::int32_t>(sweep);

            if (callbacks.on_status) {
                std::string status = "pass " + std::to_string(sweep);
                if (show_sweep_count)
                    status += "/" + std::to_string(plan.sweeps);
                callbacks.on_status(status + "  " + display_label(pattern));
            }

            const double write_start = monotonic_seconds();
            if (!write_pattern(pattern, chunk, buffers, screening, result)) {
                if (!result.aborted && result.error.empty())
                    result.error = "writing the pattern failed";
                ended = true;
                break;
            }
            pass.write_seconds = monotonic_seconds() - write_start;
            if (callbacks.on_detail)
                callbacks.on_detail("wrote " + format_bytes(size) + " in " + format_duration(pass.write_seconds) + " (" +
                                    format_rate(rate(size, pass.write_seconds)) + ")");
            const bool unproven = screening.screen != nullptr && !screening.proven;
            if (unproven && !prove_screening(pattern, chunk, screening, result.error)) {
                ended = true;
                break;
            }

            if (plan.replicate_pass && pattern.kind != AddressAsData) {
                const double replicate_start = monotonic_seconds();
                if (!backend->replicate(result.error)) {
                    if (result.error.empty())
                        result.error = "device-side replication failed";
                    ended = true;
                    break;
                }
                pass.replicate_seconds = monotonic_seconds() - replicate_start;
                if (callbacks.on_detail)
                    callbacks.on_detail("device-side copy of " + format_bytes(half) + " in " +
                                        format_duration(pass.replicate_seconds) + " (" +
                                        format_rate(rate(half, pass.replicate_seconds)) + ")");
            }

            // A stop that came during a fill or copy, which always finish, ends
            // the run before a pass that would verify nothing.
            if (stop_seen()) {
                result.aborted = true;
                ended = true;
                break;
            }

            const double verify_start = monotonic_seconds();
            std::string verify_error;
            const bool verified = screening.proven
                                      ? screened_pass(pass, pattern, chunk, buffers, screening, verify_error)
                                      : verify_pass(pass, pattern, chunk, buffers, verify_error);
            pass.verify_seconds = monotonic_seconds() - verify_start;

            if (!verified) {
                if (verify_error.empty())
                    result.aborted = true;
                else
                    result.error = verify_error;
                result.passes.push_back(std::move(pass));
                ended = true;
                break;
            }
            result.bytes_verified += pass.bytes_verified;
            ++result.passes_done;
            const bool failing = pass.mismatches > 0;
            result.passes.push_back(std::move(pass));
            if (failing && plan.stop_on_failing_pass) {
                result.stopped_on_failure = true;
                ended = true;
                break;
            }
        }
    }

    result.elapsed_seconds = monotonic_seconds() - start;
    if (screening.offered)
        result.verified_on = !screening.used ? "host" : screening.proven ? "GPU" : "GPU, then host";
    result.completed = !result.aborted && result.error.empty();
    return result;
}

// Writes the pattern over the whole allocation. On false the run is over:
// either `aborted` or `error` of the result has been set.
bool SweepEngine::write_pattern(const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers,
                                Screening& screening, SweepResult& result)
{
    const std::uint64_t size = backend->size();
    if (pattern.kind != AddressAsData)
        return backend->fill(0, size / 4, pattern.value, result.error);

    if (screening.proven) {
        std::string screen_error;
        if (screening.screen->fill_word_indices(0, size / 4 * 4, screen_error))
            return true;
        give_up_screening(screening, "the GPU fill kernel failed: " + screen_error);
    }

    for (std::uint64_t offset = 0; offset < size; offset += chunk) {
        if (stop_seen()) {
            result.aborted = true;
            return false;
        }
        const std::uint64_t length = std::min(size - offset, chunk);
        fill_word_indices(buffers.write.data(), offset / 4, static_cast<std::size_t>(length / 4));
        if (!backend->write(offset, buffers.write.data(), length, result.error))
            return false;
    }
    return true;
}

// Reads the allocation back and compares it. On false, an empty `error`
// means a stop request; otherwise it holds the backend's text.
bool SweepEngine::verify_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers,
                              std::string& error)
{
    const std::uint64_t size = backend->size();
    pass.bytes_verified = 0;
    for (std::uint64_t offset = 0; offset < size; offset += chunk) {
        if (stop_seen())
            return false;
        const std::uint64_t length = std::min(size - offset, chunk);
        if (!verify_chunk(pass, pattern, offset, length, buffers, error))
            return false;
        pass.bytes_verified += length;
        if (callbacks.on_progress)
            callbacks.on_progress(offset + length, size);
    }
    return true;
}

bool SweepEngine::verify_chunk(PassResult& pass, const TestPattern& pattern, std::uint64_t offset,
                               std::uint64_t length, Buffers& buffers, std::string& error)
{
    const bool constant = pattern.kind != AddressAsData;
    const std::uint32_t* read = buffers.read.data();
    std::uint32_t* expected = buffers.expected.data();
    const std::size_t tile = buffers.expected.size();
    if (constant && !(buffers.expected_is_constant && buffers.expected_value == pattern.value)) {
        std::fill(buffers.expected.begin(), buffers.expected.end(), pattern.value);
        buffers.expected_is_constant = true;
        buffers.expected_value = pattern.value;
    }
    if (!backend->read(offset, buffers.read.data(), length, error)) {
        if (error.empty())
            error = "read failed";
        return false;
    }

    // A trailing partial word (only possible in an allocation whose size
    // is not a multiple of 4) was never written by the pattern, so it is
    // not compared.
    const std::size_t words = static_cast<std::size_t>(length / 4);
    for (std::size_t first = 0; first < words; first += tile) {
        const std::size_t count = std::min(tile, words - first);
        if (!constant) {
            fill_word_indices(expected, offset / 4 + first, count);
            buffers.expected_is_constant = false;
        }
        if (std::memcmp(read + first, expected, count * 4) == 0)
            continue;
        for (std::size_t j = 0; j < count; ++j) {
            if (read[first + j] != expected[j])
                record_mismatch(pass, offset + 4 * static_cast<std::uint64_t>(first + j), expected[j],
                                read[first + j]);
        }
    }
    return true;
}
