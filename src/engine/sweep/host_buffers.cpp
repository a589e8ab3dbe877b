#include "engine/sweep/host_buffers.h"

#include <algorithm>
#include <new>

#include "engine/sweep/chunk_compare.h"

namespace {

const char* const no_host_memory = "not enough host memory for the transfer buffers";

}  // namespace

void HostBuffers::expect_constant(std::uint32_t value)
{
    if (expected_is_constant && expected_value == value)
        return;
    std::fill(expected.begin(), expected.end(), value);
    expected_is_constant = true;
    expected_value = value;
}

bool open_buffers(SweepContext& run, std::uint64_t chunk, std::size_t chunk_words, HostBuffers& buffers,
                  std::string& error)
{
    try {
        buffers.write.assign(chunk_words, 0);
        buffers.expected.assign(std::min(chunk_words, tile_words), 0);
        if (chunk >= 2 * tiles_per_part * tile_words * 4)
            buffers.workers.reset(new WorkerPool(WorkerPool::helpers_for_this_machine()));
    } catch (const std::bad_alloc&) {
        error = no_host_memory;
        return false;
    }
    return open_read_buffers(run, buffers, error);
}

bool open_read_buffers(SweepContext& run, HostBuffers& buffers, std::string& error)
{
    const std::size_t chunk_words = buffers.write.size();
    buffers.reads.clear();
    buffers.lent_reads = false;
    try {
        std::vector<void*> lent;
        std::string note;
        if (run.backend.open_read_buffers(4 * static_cast<std::uint64_t>(chunk_words), 2, lent, note) &&
            lent.size() == 2) {
            buffers.lent_reads = true;
            for (void* buffer : lent)
                buffers.reads.push_back(static_cast<std::uint32_t*>(buffer));
        } else {
            if (!note.empty())
                run.detail("synchronous read-back: " + note);
            buffers.own_read.assign(chunk_words, 0);
            buffers.reads.push_back(buffers.own_read.data());
        }
    } catch (const std::bad_alloc&) {
        close_read_buffers(run, buffers);
        error = no_host_memory;
        return false;
    }
    return true;
}

void close_read_buffers(SweepContext& run, HostBuffers& buffers)
{
    if (buffers.lent_reads)
        run.backend.close_read_buffers();
    buffers.lent_reads = false;
}
