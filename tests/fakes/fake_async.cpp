// The fake CUDA driver's asynchronous copies: page-locked host memory,
// streams, and device-to-host copies that run on a thread of the stream
// while the caller goes on, each taking the link's time as it would on a
// card. Built only into the variants with FAKE_CUDA_ASYNC=1; the others lack
// these exports, as an old driver would.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "fake_async.h"
#include "fake_cuda_device.h"

typedef unsigned int CUresult;
typedef unsigned long long CUdeviceptr;
struct CUstream_st;
typedef CUstream_st* CUstream;

namespace {

const CUresult invalid_value = 1;
const CUresult out_of_memory = 2;
const CUresult invalid_handle = 400;

}  // namespace

// Copies run in the order queued, one after the other.
struct CUstream_st {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queued;
    bool running = false;
    bool closing = false;
    std::thread worker;

    CUstream_st() : worker([this] { serve(); }) {}

    void serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return closing || !queued.empty(); });
            if (queued.empty()) return;
            std::function<void()> copy = std::move(queued.front());
            queued.pop_front();
            running = true;
            lock.unlock();
            copy();
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }

    void queue(std::function<void()> copy)
    {
        std::lock_guard<std::mutex> lock(mutex);
        queued.push_back(std::move(copy));
        changed.notify_all();
    }

    void synchronize()
    {
        const fake::DriverLockReleased released;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return queued.empty() && !running; });
    }

    void close()
    {
        const fake::DriverLockReleased released;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            changed.notify_all();
        }
        worker.join();
    }
};

namespace {

// Reached through a function, so that the driver's state, which calls
// open_async while it is made, outlives it.
struct AsyncState {
    std::set<CUstream> streams;
    std::set<void*> host_buffers;
};

AsyncState& state()
{
    static AsyncState live;
    return live;
}

CUresult mem_alloc_host(void** pointer, std::size_t bytes)
{
    if (CUresult forced = fake_cuda::enter_call("cuMemAllocHost")) return forced;
    if (pointer == nullptr || bytes == 0) return invalid_value;
    void* memory = std::malloc(bytes);
    if (memory == nullptr) return out_of_memory;
    // Page-locked memory is resident from the start: its pages are taken
    // now, not at the first copy into them (not zeros, which a compiler may
    // turn into a calloc that takes no pages).
    std::memset(memory, 0xA5, bytes);
    state().host_buffers.insert(memory);
    *pointer = memory;
    return 0;
}

CUresult mem_free_host(void* pointer)
{
    if (CUresult forced = fake_cuda::enter_call("cuMemFreeHost")) return forced;
    if (state().host_buffers.erase(pointer) == 0) return invalid_value;
    std::free(pointer);
    return 0;
}

CUresult stream_create(CUstream* stream, unsigned int flags)
{
    if (CUresult forced = fake_cuda::enter_call("cuStreamCreate")) return forced;
    if (stream == nullptr || flags > 1) return invalid_value;
    *stream = new CUstream_st;
    state().streams.insert(*stream);
    return 0;
}

CUresult stream_destroy(CUstream stream)
{
    if (CUresult forced = fake_cuda::enter_call("cuStreamDestroy")) return forced;
    if (state().streams.erase(stream) == 0) return invalid_handle;
    stream->close();  // the driver lets queued work finish first
    delete stream;
    return 0;
}

CUresult memcpy_dtoh_async(void* host, CUdeviceptr source, std::size_t bytes, CUstream stream)
{
    if (CUresult forced = fake_cuda::enter_call("cuMemcpyDtoHAsync")) return forced;
    if (state().streams.count(stream) == 0) return invalid_handle;
    // A stream made with flags 0 waits for the work queued before it.
    if (CUresult state = fake::cuda_wait_for_device()) return state;
    std::function<void()> copy;
    if (CUresult checked = fake::cuda_prepare_read(host, source, bytes, copy)) return checked;
    if (copy) stream->queue(std::move(copy));
    return 0;
}

CUresult stream_synchronize(CUstream stream)
{
    if (CUresult forced = fake_cuda::enter_call("cuStreamSynchronize")) return forced;
    if (state().streams.count(stream) == 0) return invalid_handle;
    stream->synchronize();
    // An error left on the context (a copy that met an uncorrectable ECC
    // error) is answered here, as by any call that waits.
    return fake_cuda::device_state();
}

}  // namespace

void fake::open_async()
{
    state();
}

std::vector<std::pair<std::string, std::uint64_t>> fake::close_async()
{
    AsyncState& live = state();
    std::vector<std::pair<std::string, std::uint64_t>> counts = {{"live_streams", live.streams.size()},
                                                                 {"live_host_buffers", live.host_buffers.size()}};
    for (CUstream stream : live.streams) {
        stream->close();
        delete stream;
    }
    live.streams.clear();
    for (void* buffer : live.host_buffers) std::free(buffer);
    live.host_buffers.clear();
    return counts;
}

extern "C" {

FAKE_EXPORT CUresult cuMemAllocHost_v2(void** pointer, std::size_t bytes) { const fake::DriverLock lock; return mem_alloc_host(pointer, bytes); }
FAKE_EXPORT CUresult cuMemFreeHost(void* pointer) { const fake::DriverLock lock; return mem_free_host(pointer); }
FAKE_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int flags) { const fake::DriverLock lock; return stream_create(stream, flags); }
FAKE_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) { const fake::DriverLock lock; return stream_destroy(stream); }
FAKE_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* host, CUdeviceptr source, std::size_t bytes, CUstream stream)
{
    const fake::DriverLock lock;
    return memcpy_dtoh_async(host, source, bytes, stream);
}
FAKE_EXPORT CUresult cuStreamSynchronize(CUstream stream) { const fake::DriverLock lock; return stream_synchronize(stream); }

}  // extern "C"
