#include "engine/sweep/host_verify.h"

#include <algorithm>
#include <vector>

#include "engine/sweep/chunk_compare.h"
#include "engine/sweep/second_read.h"

namespace {

// The data bits a pass has found wrong so far.
std::uint32_t wrong_bits(const PassResult& pass)
{
    std::uint32_t bits = 0;
    for (const BitCount& count : pass.bit_counts)
        bits |= 1u << (count.bit & 31u);
    return bits;
}

// The reads of a pass, which run ahead of the chunk being waited for: with
// two buffers, the next chunk's read is queued behind this one's. A failure
// of the device shows at the next wait, so the worksite names every chunk
// in flight. It starts with the read of the first chunk.
class ReadAhead {
public:
    ReadAhead(SweepContext& run, const std::vector<std::uint32_t*>& reads, std::uint64_t chunk)
        : run(run), reads(reads), size(run.backend.size()), chunk(chunk)
    {
        read_end = std::min(size, chunk);
        run.work_on("reading back", 0, read_end);
        next_started = start_read(0, 0);
    }

    std::size_t slots() const { return reads.size(); }
    const std::uint32_t* words(std::uint64_t k) const { return reads[k % slots()]; }

    // Whether the read of the chunk to be waited for next has started, and
    // why not.
    bool started() const { return next_started; }
    const std::string& start_error() const { return next_error; }
    // Starts the read of the chunk after the k-th, at `offset`; the worksite
    // names the chunks in flight from `first` on.
    void start_after(std::uint64_t offset, std::uint64_t k, std::uint64_t first)
    {
        read_end = offset + chunk + std::min(size - offset - chunk, chunk);
        run.work_on("reading back", first, read_end);
        next_started = start_read(offset + chunk, k + 1);
    }
    // Waits for the k-th chunk, at `offset`.
    bool wait(std::uint64_t offset, std::uint64_t k, std::string& error)
    {
        run.work_on("reading back", offset, read_end);
        return run.backend.wait_read(reads[k % slots()], error);
    }
    // Lets the reads in flight end, for a stop request: false.
    bool stop()
    {
        std::string ignored;
        run.backend.wait_reads(ignored);
        return false;
    }

private:
    bool start_read(std::uint64_t offset, std::uint64_t k)
    {
        return run.backend.start_read(offset, reads[k % slots()], std::min(size - offset, chunk), next_error);
    }

    SweepContext& run;
    const std::vector<std::uint32_t*>& reads;
    std::uint64_t size;
    std::uint64_t chunk;
    std::uint64_t read_end = 0;  // of the chunks in flight
    bool next_started = false;
    std::string next_error;
};

}  // namespace

HostVerifier::HostVerifier(SweepContext& run, HostBuffers& buffers, std::uint64_t chunk, bool diagnose,
                           FailingChunks& failing)
    : run(run), buffers(buffers), chunk(chunk), diagnose(diagnose), failing(failing)
{
}

// Whether the pattern is a constant one, whose expected tile is then ready.
bool HostVerifier::expect(const TestPattern& pattern)
{
    const bool constant = pattern.kind != AddressAsData;
    if (constant)
        buffers.expect_constant(pattern.value);
    return constant;
}

HostVerifier::Before HostVerifier::before(const PassResult& pass) const
{
    return {pass.mismatches, wrong_bits(pass)};
}

// Compares the first `words` words of a chunk read at byte `offset`, step
// by step. `stoppable`: a stop request seen after a step but the last ends
// the comparison. Returns the words compared.
std::size_t HostVerifier::compare_chunk(PassResult& pass, bool constant, const std::uint32_t* read,
                                        std::uint64_t offset, std::size_t words, bool stoppable)
{
    ChunkStep step;
    step.read = read;
    step.offset = offset;
    step.constant = constant;
    step.constant_tile = buffers.expected.data();
    const std::uint64_t mapped_bytes = diagnose ? run.backend.size() : 0;
    for (std::size_t first = 0; first < words; first += step_words) {
        step.first = first;
        step.end = first + std::min(step_words, words - first);
        compare_step(pass, step, buffers.workers.get(), !buffers.lent_reads, mapped_bytes);
        if (stoppable && step.end < words && run.stop_seen())
            return step.end;
    }
    return words;
}

// Notes a chunk that held wrong words. A diagnosed pass reads it once more,
// as it is now, into the write buffer, which the verification leaves free,
// while `second_reads` allows; the next chunk's read may be under way into
// the other read buffer meanwhile.
bool HostVerifier::note_failing(PassResult& pass, const TestPattern& pattern, const std::uint32_t* read,
                                std::uint64_t offset, std::uint64_t length, const Before& before,
                                std::uint64_t& second_reads, std::string& error)
{
    if (pass.mismatches == before.mismatches)
        return true;
    failing.note(offset, length, wrong_bits(pass) & ~before.bits);
    if (!diagnose || length > second_reads)
        return true;
    second_reads -= length;
    if (!run.backend.read(offset, buffers.write.data(), length, error))
        return false;
    class_second_read(pass.second_read, pattern.kind != AddressAsData, pattern.value, offset / 4, read,
                      buffers.write.data(), static_cast<std::size_t>(length / 4));
    return true;
}

bool HostVerifier::verify_chunk(PassResult& pass, const TestPattern& pattern, std::uint64_t offset,
                                std::uint64_t length, std::uint64_t& second_reads, std::string& error)
{
    const bool constant = expect(pattern);
    std::uint32_t* read = buffers.reads[0];
    run.work_on("reading back", offset, offset + length);
    if (!run.backend.start_read(offset, read, length, error) || !run.backend.wait_reads(error)) {
        std::string ignored;
        run.backend.wait_reads(ignored);
        if (error.empty())
            error = "read failed";
        return false;
    }
    const Before found = before(pass);
    compare_chunk(pass, constant, read, offset, static_cast<std::size_t>(length / 4), false);
    if (note_failing(pass, pattern, read, offset, length, found, second_reads, error))
        return true;
    if (error.empty())
        error = "read failed";
    return false;
}

bool HostVerifier::verify_pass(PassResult& pass, const TestPattern& pattern, std::string& error)
{
    const std::uint64_t size = run.backend.size();
    pass.bytes_verified = 0;
    const bool constant = expect(pattern);
    auto read_failed = [&](const std::string& text) {
        std::string ignored;
        run.backend.wait_reads(ignored);
        error = text.empty() ? "read failed" : text;
        return false;
    };

    if (run.stop_seen())
        return false;
    std::uint64_t second_reads = second_read_budget(size, chunk);
    failing.start(second_reads);
    ReadAhead ahead(run, buffers.reads, chunk);
    for (std::uint64_t offset = 0, k = 0; offset < size; offset += chunk, ++k) {
        const std::uint64_t length = std::min(size - offset, chunk);
        if (!ahead.started())
            return read_failed(ahead.start_error());
        // The other buffer's chunk has been compared, so the next read can go
        // there now, queued behind this one: the link never waits for this
        // thread to notice that a read is done.
        const bool more = size - offset > chunk;
        if (more && ahead.slots() > 1 && !run.stop_seen())
            ahead.start_after(offset, k, offset);
        std::string wait_error;
        if (!ahead.wait(offset, k, wait_error))
            return read_failed(wait_error);

        // A trailing partial word (only possible in an allocation whose size
        // is not a multiple of 4) was never written by the pattern, so it is
        // not compared.
        const std::size_t words = static_cast<std::size_t>(length / 4);
        const Before found = before(pass);
        const std::size_t compared = compare_chunk(pass, constant, ahead.words(k), offset, words, true);
        if (compared < words) {
            pass.bytes_verified += 4 * static_cast<std::uint64_t>(compared);
            return ahead.stop();
        }
        std::string again_error;
        if (!note_failing(pass, pattern, ahead.words(k), offset, length, found, second_reads, again_error))
            return read_failed(again_error);

        pass.bytes_verified += length;
        run.progress(offset + length, size);
        if (!more)
            break;
        if (run.stop_seen())
            return ahead.stop();
        if (ahead.slots() == 1)
            ahead.start_after(offset, k, offset + chunk);
    }
    return true;
}
