#include "engine/sweep/sweep_engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "console/clock.h"
#include "console/format.h"
#include "engine/device_screen.h"
#include "engine/sweep/mismatch_tally.h"
#include "engine/sweep/tile_scans.h"
#include "engine/worker_pool.h"

namespace {

const std::uint64_t min_buffer_bytes = 4ull << 20;
const std::uint64_t fallback_chunk_bytes = 1ull << 20;
// The expected words are produced and compared one tile at a time, so they
// stay in the processor's cache: a clean tile costs a single read of the
// chunk, and only a tile that differs is scanned word by word.
const std::size_t tile_words = 16384;  // 64 KiB
// A chunk is compared in steps of at most this many words, with a look at
// the stop flag after each, so that a stop is seen within 64 MiB of
// verified data however many words are wrong.
const std::size_t step_words = (64u << 20) / 4;
// Worker threads take parts of a step of at least this many tiles.
const std::size_t tiles_per_part = 16;

double rate(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
}

void fill_word_indices(std::uint32_t* words, std::uint64_t first_index, std::size_t count)
{
    // Word indices wrap modulo 2^32 above 16 GiB, as the cast does.
    const std::uint32_t index = static_cast<std::uint32_t>(first_index);
    for (std::size_t j = 0; j < count; ++j)
        words[j] = index + static_cast<std::uint32_t>(j);
}

// Whether a tile of `count` words read at byte `at` holds the pattern.
bool tile_holds(bool constant, const std::uint32_t* words, std::uint64_t at, std::size_t count,
                const std::uint32_t* constant_tile)
{
    return constant ? std::memcmp(words, constant_tile, count * 4) == 0 : holds_word_indices(words, at / 4, count);
}

// Appends the first word of each tile of words [first, end) that differs.
void find_differing_tiles(bool constant, const std::uint32_t* read, std::uint64_t offset, std::size_t first,
                          std::size_t end, const std::uint32_t* constant_tile, std::vector<std::size_t>& tiles)
{
    for (std::size_t t = first; t < end; t += tile_words) {
        if (!tile_holds(constant, read + t, offset + 4 * static_cast<std::uint64_t>(t), std::min(tile_words, end - t),
                        constant_tile))
            tiles.push_back(t);
    }
}

// Index ranges [first, end) that cut `count` items into at most `parts`
// parts of at least `least` items each.
std::vector<std::pair<std::size_t, std::size_t>> cut_into_parts(std::size_t count, std::size_t parts,
                                                                 std::size_t least)
{
    parts = std::max<std::size_t>(1, std::min(parts, count / least));
    std::vector<std::pair<std::size_t, std::size_t>> cut;
    for (std::size_t i = 0; i < parts; ++i)
        cut.push_back({count * i / parts, count * (i + 1) / parts});
    return cut;
}

// Counts the wrong words of the differing tiles tiles[from, to), words of a
// stretch that ends at word `end`. A diagnosed pass also counts them into
// `cells`, the error map of a buffer of `mapped_bytes`; 0 maps nothing.
void tally_tiles(MismatchTally& tally, bool constant, const std::uint32_t* read, std::uint64_t offset,
                 const std::vector<std::size_t>& tiles, std::size_t from, std::size_t to, std::size_t end,
                 const std::uint32_t* constant_tile, ErrorMap& cells, std::uint64_t mapped_bytes)
{
    std::vector<std::uint32_t> indices;  // the address pattern's expected words of a tile
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t count = std::min(tile_words, end - tiles[i]);
        const std::uint32_t* words = read + tiles[i];
        const std::uint64_t at = offset + 4 * static_cast<std::uint64_t>(tiles[i]);
        const std::uint32_t* expected = constant_tile;
        if (!constant) {
            indices.resize(tile_words);
            fill_word_indices(indices.data(), at / 4, count);
            expected = indices.data();
        }
        const std::size_t wrong = tally.add_tile(at, words, expected, count, constant);
        if (mapped_bytes != 0)
            map_known_errors(cells, mapped_bytes, at, words, expected, count, wrong);
    }
}

// Compares words [first, end) of a chunk read at byte `offset`. First the
// tiles that differ are found: on this thread when it read the chunk
// itself, which left the chunk in this core's caches, and shared with the
// worker threads when the chunk arrived from a device, in no core's caches.
// The differing tiles are then counted, shared with the workers when there
// are many, and the parts' statistics merged in address order. A part that
// may have missed a mask while the pass still had room for masks is counted
// again on its own, after which the pass's list is full.
void compare_step(PassResult& pass, bool constant, const std::uint32_t* read, std::uint64_t offset, std::size_t first,
                  std::size_t end, WorkerPool* workers, bool read_here, const std::uint32_t* constant_tile,
                  std::uint64_t mapped_bytes)
{
    const std::size_t width = workers != nullptr ? workers->width() : 1;

    std::vector<std::size_t> tiles;
    const std::size_t step_tiles = (end - first + tile_words - 1) / tile_words;
    const auto scans = cut_into_parts(step_tiles, read_here ? 1 : width, tiles_per_part);
    if (scans.size() == 1) {
        find_differing_tiles(constant, read, offset, first, end, constant_tile, tiles);
    } else {
        std::vector<std::vector<std::size_t>> found(scans.size());
        workers->run(scans.size(), [&](std::size_t i) {
            find_differing_tiles(constant, read, offset, first + scans[i].first * tile_words,
                                 std::min(end, first + scans[i].second * tile_words), constant_tile, found[i]);
        });
        for (const auto& part : found)
            tiles.insert(tiles.end(), part.begin(), part.end());
    }

    std::size_t done = 0;
    while (done < tiles.size()) {
        auto parts = cut_into_parts(tiles.size() - done, width, tiles_per_part);
        for (auto& part : parts)
            part = {done + part.first, done + part.second};
        std::vector<MismatchTally> tallies(parts.size(), MismatchTally(pass));
        std::vector<ErrorMap> maps(parts.size(), ErrorMap{});
        auto count = [&](std::size_t i) {
            tally_tiles(tallies[i], constant, read, offset, tiles, parts[i].first, parts[i].second, end, constant_tile,
                        maps[i], mapped_bytes);
        };
        if (parts.size() > 1)
            workers->run(parts.size(), count);
        else
            count(0);

        std::size_t merged = 0;
        while (merged < parts.size() && (merged == 0 || tallies[merged].exact_after_others())) {
            add_error_map(pass.error_map, maps[merged]);
            tallies[merged++].merge_into(pass);
        }
        if (merged == parts.size())
            return;
        MismatchTally again(pass);
        ErrorMap again_cells{};
        tally_tiles(again, constant, read, offset, tiles, parts[merged].first, parts[merged].second, end, constant_tile,
                    again_cells, mapped_bytes);
        add_error_map(pass.error_map, again_cells);
        again.merge_into(pass);
        done = parts[merged].second;
    }
}

// The words of a chunk that were wrong on its first read, classed by a
// second read of the chunk: the same wrong value again (stored), right this
// time (read-only), or another value (changing).
void class_second_read(SecondReadCounts& counts, bool constant, std::uint32_t value, std::uint64_t first_index,
                       const std::uint32_t* first, const std::uint32_t* second, std::size_t words)
{
    std::uint64_t stored = 0;
    std::uint64_t read_only = 0;
    std::uint64_t changing = 0;
    std::uint32_t repeated = 0;
    std::uint32_t not_repeated = 0;
    const std::uint32_t index = static_cast<std::uint32_t>(first_index);
    // Without branches, so that memory where every word is wrong costs no
    // more than memory where few are.
    for (std::size_t j = 0; j < words; ++j) {
        const std::uint32_t expected = constant ? value : index + static_cast<std::uint32_t>(j);
        const unsigned wrong = first[j] != expected;
        const unsigned same = second[j] == first[j];
        const unsigned right = second[j] == expected;
        stored += wrong & same;
        read_only += wrong & right;
        changing += wrong & (1u ^ (same | right));
        // Per bit: a wrong bit that reads the same again, or not.
        const std::uint32_t wrong_bits = first[j] ^ expected;
        const std::uint32_t moved_bits = first[j] ^ second[j];
        repeated |= wrong_bits & ~moved_bits;
        not_repeated |= wrong_bits & moved_bits;
    }
    counts.bits_repeated |= repeated;
    counts.bits_not_repeated |= not_repeated;
    counts.stored += stored;
    counts.read_only += read_only;
    counts.changing += changing;
}

}  // namespace

// The host buffers of one run: a chunk to write from, one chunk to read into
// (or two lent by a backend that reads in the background, so that the next
// chunk arrives while this one is compared), and the expected words of one
// tile of a constant pattern, written once, not once per chunk.
struct SweepEngine::Buffers {
    std::vector<std::uint32_t> write;
    std::vector<std::uint32_t> own_read;
    std::vector<std::uint32_t*> reads;
    bool lent_reads = false;
    std::vector<std::uint32_t> expected;
    bool expected_is_constant = false;
    std::uint32_t expected_value = 0;
    std::unique_ptr<WorkerPool> workers;
    // The pass's failing chunks for the complement check, the first within
    // the second read's budget.
    std::vector<ChunkSpan> failing;
    std::uint64_t failing_budget = 0;

    void start_failing(std::uint64_t budget)
    {
        failing.clear();
        failing_budget = budget;
    }
    void note_failing(std::uint64_t offset, std::uint64_t length, std::uint32_t new_bits)
    {
        if (length > failing_budget)
            return;
        failing_budget -= length;
        failing.push_back({offset, length, new_bits});
    }
};

namespace {

// The data bits a pass writes at 0 and at 1 at every word.
void note_levels_written(PassResult& pass, const TestPattern& pattern)
{
    pass.wrote_word_indices = pattern.kind == AddressAsData;
    if (pass.wrote_word_indices)
        return;
    pass.wrote_1 = pattern.value;
    pass.wrote_0 = ~pattern.value;
}

// The data bits a pass has found wrong so far.
std::uint32_t wrong_bits(const PassResult& pass)
{
    std::uint32_t bits = 0;
    for (const BitCount& count : pass.bit_counts)
        bits |= 1u << (count.bit & 31u);
    return bits;
}

}  // namespace

void record_mismatch(PassResult& pass, std::uint64_t offset, std::uint32_t expected, std::uint32_t actual)
{
    MismatchTally tally(pass);
    tally.add_word(offset, expected, actual);
    tally.merge_into(pass);
}

SweepEngine::SweepEngine(MemoryBackend* backend, const std::atomic<bool>* stop_flag, SweepCallbacks callbacks)
    : backend(backend), stop_flag(stop_flag), callbacks(std::move(callbacks))
{
}

// A diagnosed pass reads at most 64 of its failing chunks again, and no more
// than an eighth of the buffer, so that memory where every word is wrong
// still verifies near the link's rate.
std::uint64_t SweepEngine::second_read_budget(std::uint64_t size, std::uint64_t chunk)
{
    return std::min(64 * chunk, std::max(chunk, size / 8));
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
    if (!open_buffers(chunk, chunk_words, buffers, result.error))
        return result;

    Screening screening;
    if (!start_screening(chunk, plan.verify_on, screening, result.error)) {
        if (buffers.lent_reads)
            backend->close_read_buffers();
        return result;
    }

    const double start = monotonic_seconds();
    const std::uint64_t half = size / 2;
    const bool heat_soak = plan.duration_seconds > 0;
    const bool show_sweep_count = !heat_soak && plan.sweeps > 1;

    bool residency_checked = false;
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
            worksite.pass = static_cast<std::int32_t>(result.passes.size()) + 1;
            worksite.pattern = pattern.name;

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
            if (!check_residency_once(pattern, residency_checked, result)) {
                ended = true;
                break;
            }
            const bool unproven = screening.screen != nullptr && !screening.proven;
            if (unproven && !prove_screening(pattern, chunk, buffers, screening, result.error)) {
                ended = true;
                break;
            }
            // The proof read parts of the memory back and wrote words again;
            // the pass verifies the memory as one fill left it, as a pass
            // without a proof does.
            if (unproven && !stop_seen() && !write_pattern(pattern, chunk, buffers, screening, result)) {
                if (!result.aborted && result.error.empty())
                    result.error = "writing the pattern failed";
                ended = true;
                break;
            }

            if (plan.replicate_pass && pattern.kind != AddressAsData) {
                const double replicate_start = monotonic_seconds();
                work_on("copying on the device", 0, size);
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

            note_levels_written(pass, pattern);
            buffers.start_failing(second_read_budget(size, chunk));
            const double verify_start = monotonic_seconds();
            std::string verify_error;
            const bool verified =
                screening.proven ? screened_pass(pass, pattern, chunk, plan, buffers, screening, verify_error)
                                 : verify_pass(pass, pattern, chunk, plan.diagnose, buffers, verify_error);
            pass.verify_seconds = monotonic_seconds() - verify_start;
            if (callbacks.on_pass_verified) callbacks.on_pass_verified(pass.mismatches);

            if (!verified) {
                if (verify_error.empty())
                    result.aborted = true;
                else
                    result.error = verify_error;
                result.bytes_verified += pass.bytes_verified;  // so that the totals agree with the passes
                result.passes.push_back(std::move(pass));
                ended = true;
                break;
            }
            result.bytes_verified += pass.bytes_verified;
            ++result.passes_done;
            const bool failing = pass.mismatches > 0;
            if (failing && plan.stop_on_failing_pass) {
                // The run ends here: its failing bits must also have been
                // written at the other level before they are classed.
                if (!check_complement(pass, pattern, buffers.failing, buffers.write.data(), result.error)) {
                    result.passes.push_back(std::move(pass));
                    ended = true;
                    break;
                }
                result.stopped_on_failure = true;
                result.passes.push_back(std::move(pass));
                ended = true;
                break;
            }
            result.passes.push_back(std::move(pass));
        }
    }

    if (buffers.lent_reads)
        backend->close_read_buffers();
    result.elapsed_seconds = monotonic_seconds() - start;
    if (screening.offered)
        result.verified_on = !screening.used ? "host" : screening.proven ? "GPU" : "GPU, then host";
    result.restart_unconfirmed = screening.restart_failed;
    classify_failure(result);
    result.completed = !result.aborted && result.error.empty() && result.hardware_faults.empty();
    return result;
}

bool SweepEngine::check_residency_once(const TestPattern& pattern, bool& done, SweepResult& result)
{
    if (done || pattern.kind == AddressAsData)
        return true;
    done = true;
    // A failure names the check and the range it worked on, not the fill
    // before it; a hardware fault takes the same stage and range.
    static const char* const stage = "checking residency";
    work_on(stage, 0, backend->size());
    ByteRange at;
    if (!check_residency(*backend, pattern.value, stop_flag, result.residency, at, result.error)) {
        work_on(stage, at.offset, at.offset + at.bytes);
        result.aborted = result.error.empty();
        if (!result.aborted)
            result.error = std::string(stage) + ", offsets " + format_hex64(at.offset) + " to " +
                           format_hex64(at.offset + at.bytes) + ": " + result.error;
        return false;
    }
    if (result.residency.ran && callbacks.on_detail)
        callbacks.on_detail(residency_detail(result.residency));
    return true;
}

// Sets up the run's host buffers.
bool SweepEngine::open_buffers(std::uint64_t chunk, std::size_t chunk_words, Buffers& buffers, std::string& error)
{
    try {
        buffers.write.assign(chunk_words, 0);
        buffers.expected.assign(std::min(chunk_words, tile_words), 0);
        if (chunk >= 2 * tiles_per_part * tile_words * 4)
            buffers.workers.reset(new WorkerPool(WorkerPool::helpers_for_this_machine()));
    } catch (const std::bad_alloc&) {
        error = "not enough host memory for the transfer buffers";
        return false;
    }
    return open_read_buffers(buffers, error);
}

// The read buffers, of a chunk each, are the backend's when it lends them;
// otherwise the run reads synchronously into its own, and a backend that
// has overlapped reads but could not set them up says why.
bool SweepEngine::open_read_buffers(Buffers& buffers, std::string& error)
{
    const std::size_t chunk_words = buffers.write.size();
    buffers.reads.clear();
    buffers.lent_reads = false;
    try {
        std::vector<void*> lent;
        std::string note;
        if (backend->open_read_buffers(4 * static_cast<std::uint64_t>(chunk_words), 2, lent, note) &&
            lent.size() == 2) {
            buffers.lent_reads = true;
            for (void* buffer : lent)
                buffers.reads.push_back(static_cast<std::uint32_t*>(buffer));
        } else {
            if (!note.empty() && callbacks.on_detail)
                callbacks.on_detail("synchronous read-back: " + note);
            buffers.own_read.assign(chunk_words, 0);
            buffers.reads.push_back(buffers.own_read.data());
        }
    } catch (const std::bad_alloc&) {
        if (buffers.lent_reads)
            backend->close_read_buffers();
        buffers.lent_reads = false;
        error = "not enough host memory for the transfer buffers";
        return false;
    }
    return true;
}

// Writes the pattern over the whole allocation. On false the run is over:
// either `aborted` or `error` of the result has been set.
bool SweepEngine::write_pattern(const TestPattern& pattern, std::uint64_t chunk, Buffers& buffers,
                                Screening& screening, SweepResult& result)
{
    const std::uint64_t size = backend->size();
    if (pattern.kind != AddressAsData) {
        work_on("filling", 0, size);
        return backend->fill(0, size / 4, pattern.value, result.error);
    }

    if (screening.proven) {
        std::string screen_error;
        work_on("filling on the GPU", 0, size / 4 * 4);
        if (screening.screen->fill_word_indices(0, size / 4 * 4, screen_error))
            return true;
        if (hardware_signalled()) {
            result.error = screen_error;
            return false;
        }
        if (!give_up_screening(screening, "the GPU fill kernel failed: " + screen_error, result.error))
            return false;
        bool memory_lost = false;  // the host writes it all below
        if (!restart_device(buffers, screening, memory_lost, result.error))
            return false;
    }

    for (std::uint64_t offset = 0; offset < size; offset += chunk) {
        if (stop_seen()) {
            result.aborted = true;
            return false;
        }
        const std::uint64_t length = std::min(size - offset, chunk);
        fill_word_indices(buffers.write.data(), offset / 4, static_cast<std::size_t>(length / 4));
        work_on("writing", offset, offset + length);
        if (!backend->write(offset, buffers.write.data(), length, result.error))
            return false;
    }
    return true;
}

// Reads the allocation back and compares it. On false, an empty `error`
// means a stop request; otherwise it holds the backend's text. With lent
// buffers the read of the next chunk runs while this one is compared. A
// diagnosed pass maps where its wrong words lie and reads each of its first
// 64 failing chunks a second time.
bool SweepEngine::verify_pass(PassResult& pass, const TestPattern& pattern, std::uint64_t chunk, bool diagnose,
                              Buffers& buffers, std::string& error)
{
    const std::uint64_t size = backend->size();
    pass.bytes_verified = 0;
    const bool constant = pattern.kind != AddressAsData;
    if (constant && !(buffers.expected_is_constant && buffers.expected_value == pattern.value)) {
        std::fill(buffers.expected.begin(), buffers.expected.end(), pattern.value);
        buffers.expected_is_constant = true;
        buffers.expected_value = pattern.value;
    }

    const std::size_t slots = buffers.reads.size();
    std::string ignored;
    auto start_read = [&](std::uint64_t offset, std::uint64_t k, std::string& start_error) {
        return backend->start_read(offset, buffers.reads[k % slots], std::min(size - offset, chunk), start_error);
    };
    auto read_failed = [&](const std::string& text) {
        backend->wait_reads(ignored);
        error = text.empty() ? "read failed" : text;
        return false;
    };
    auto stopped = [&]() {
        backend->wait_reads(ignored);
        return false;
    };

    if (stop_seen())
        return false;
    std::uint64_t second_reads = second_read_budget(size, chunk);
    buffers.start_failing(second_reads);
    std::string next_error;
    // Reads run ahead of the chunk being waited for, and a failure of the
    // device shows at the next wait: a fault names every chunk in flight.
    std::uint64_t read_end = std::min(size, chunk);
    work_on("reading back", 0, read_end);
    bool next_started = start_read(0, 0, next_error);
    for (std::uint64_t offset = 0, k = 0; offset < size; offset += chunk, ++k) {
        const std::uint64_t length = std::min(size - offset, chunk);
        if (!next_started)
            return read_failed(next_error);
        // The other buffer's chunk has been compared, so the next read can go
        // there now, queued behind this one: the link never waits for this
        // thread to notice that a read is done.
        const bool more = size - offset > chunk;
        if (more && slots > 1 && !stop_seen()) {
            read_end = offset + chunk + std::min(size - offset - chunk, chunk);
            work_on("reading back", offset, read_end);
            next_started = start_read(offset + chunk, k + 1, next_error);
        }
        work_on("reading back", offset, read_end);
        std::string wait_error;
        if (!backend->wait_read(buffers.reads[k % slots], wait_error))
            return read_failed(wait_error);

        // A trailing partial word (only possible in an allocation whose size
        // is not a multiple of 4) was never written by the pattern, so it is
        // not compared.
        const std::size_t words = static_cast<std::size_t>(length / 4);
        const std::uint64_t mismatches_before = pass.mismatches;
        const std::uint32_t bits_before = wrong_bits(pass);
        for (std::size_t first = 0; first < words; first += step_words) {
            const std::size_t count = std::min(step_words, words - first);
            compare_step(pass, constant, buffers.reads[k % slots], offset, first, first + count, buffers.workers.get(),
                         !buffers.lent_reads,
                         buffers.expected.data(), diagnose ? size : 0);
            if (first + count < words && stop_seen()) {
                pass.bytes_verified += 4 * static_cast<std::uint64_t>(first + count);
                return stopped();
            }
        }

        if (pass.mismatches > mismatches_before)
            buffers.note_failing(offset, length, wrong_bits(pass) & ~bits_before);
        // The chunk is read once more, as it is now, into the write buffer,
        // which the verification leaves free; the next chunk's read may be
        // under way into the other read buffer meanwhile.
        if (diagnose && pass.mismatches > mismatches_before && length <= second_reads) {
            second_reads -= length;
            std::string again_error;
            if (!backend->read(offset, buffers.write.data(), length, again_error))
                return read_failed(again_error);
            class_second_read(pass.second_read, constant, pattern.value, offset / 4, buffers.reads[k % slots],
                              buffers.write.data(), words);
        }

        pass.bytes_verified += length;
        if (callbacks.on_progress)
            callbacks.on_progress(offset + length, size);
        if (!more)
            break;
        if (stop_seen())
            return stopped();
        if (slots == 1) {
            read_end = offset + chunk + std::min(size - offset - chunk, chunk);
            work_on("reading back", offset + chunk, read_end);
            next_started = start_read(offset + chunk, k + 1, next_error);
        }
    }
    return true;
}

// Reads one chunk back on its own, as the device path does for the chunks
// its screen flagged, and compares it as verify_pass does.
bool SweepEngine::verify_chunk(PassResult& pass, const TestPattern& pattern, std::uint64_t offset,
                               std::uint64_t length, bool diagnose, std::uint64_t& second_reads, Buffers& buffers,
                               std::string& error)
{
    const bool constant = pattern.kind != AddressAsData;
    if (constant && !(buffers.expected_is_constant && buffers.expected_value == pattern.value)) {
        std::fill(buffers.expected.begin(), buffers.expected.end(), pattern.value);
        buffers.expected_is_constant = true;
        buffers.expected_value = pattern.value;
    }
    std::uint32_t* read = buffers.reads[0];
    work_on("reading back", offset, offset + length);
    if (!backend->start_read(offset, read, length, error) || !backend->wait_reads(error)) {
        std::string ignored;
        backend->wait_reads(ignored);
        if (error.empty())
            error = "read failed";
        return false;
    }
    const std::size_t words = static_cast<std::size_t>(length / 4);
    const std::uint64_t mismatches_before = pass.mismatches;
    const std::uint32_t bits_before = wrong_bits(pass);
    for (std::size_t first = 0; first < words; first += step_words)
        compare_step(pass, constant, read, offset, first, std::min(words, first + step_words), buffers.workers.get(),
                     !buffers.lent_reads,
                     buffers.expected.data(), diagnose ? backend->size() : 0);
    if (pass.mismatches > mismatches_before)
        buffers.note_failing(offset, length, wrong_bits(pass) & ~bits_before);
    if (diagnose && pass.mismatches > mismatches_before && length <= second_reads) {
        second_reads -= length;
        if (!backend->read(offset, buffers.write.data(), length, error)) {
            if (error.empty())
                error = "read failed";
            return false;
        }
        class_second_read(pass.second_read, constant, pattern.value, offset / 4, read, buffers.write.data(), words);
    }
    return true;
}
