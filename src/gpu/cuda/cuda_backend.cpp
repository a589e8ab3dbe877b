#include "gpu/cuda/cuda_backend.h"

#include "gpu/cuda/context_checks.h"

CudaMemoryBackend::CudaMemoryBackend(const CudaDriver& driver, std::int32_t device_ordinal)
    : driver_(driver), device_ordinal_(device_ordinal), screen_(driver)
{
}

CudaMemoryBackend::~CudaMemoryBackend()
{
    release();
}

std::string CudaMemoryBackend::name() const
{
    return "CUDA device";
}

std::string CudaMemoryBackend::host_memory_reason() const
{
    int integrated = 0;
    if (context_ == nullptr ||
        driver_.api().cuDeviceGetAttribute(&integrated, CU_DEVICE_ATTRIBUTE_INTEGRATED, device_) != CUDA_SUCCESS)
        return {};
    return integrated != 0 ? "an integrated GPU's memory is the host's" : std::string();
}

bool CudaMemoryBackend::acquire_context(std::string& error)
{
    if (context_ != nullptr) return true;
    const CudaApi& api = driver_.api();
    if (!driver_.loaded() || api.cuDeviceGet(&device_, device_ordinal_) != CUDA_SUCCESS) {
        error = "cuDeviceGet failed for device index " + std::to_string(device_ordinal_);
        return false;
    }
    CUresult refused = CUDA_SUCCESS;
    if (api.cuDevicePrimaryCtxRetain(&context_, device_) == CUDA_SUCCESS) {
        owns_context_ = false;
    } else if ((refused = api.cuCtxCreate(&context_, 0, device_)) == CUDA_SUCCESS) {
        owns_context_ = true;
    } else {
        context_ = nullptr;
        error = "could not create a CUDA context on the selected GPU";
        const std::string cause = context_refusal_cause(driver_, device_, refused);
        if (!cause.empty()) error += ": " + cause;
        return false;
    }
    if (!driver_.check_result(api.cuCtxSetCurrent(context_), "cuCtxSetCurrent", error)) {
        release();
        return false;
    }
    return true;
}

bool CudaMemoryBackend::query_memory(std::uint64_t& free_bytes, std::uint64_t& total_bytes, std::string& error)
{
    std::size_t free_now = 0;
    std::size_t total_now = 0;
    if (!driver_.check_result(driver_.api().cuMemGetInfo(&free_now, &total_now), "cuMemGetInfo", error)) {
        return false;
    }
    free_bytes = free_now;
    total_bytes = total_now;
    return true;
}

void CudaMemoryBackend::free_allocation()
{
    screen_.detach();
    close_read_buffers();  // their reads come from the allocation
    // After the driver was unloaded its handles are simply forgotten.
    if (base_ != 0 && driver_.loaded()) driver_.api().cuMemFree(base_);
    base_ = 0;
    allocated_bytes_ = 0;
}

void CudaMemoryBackend::release()
{
    free_allocation();
    if (context_ != nullptr) {
        if (driver_.loaded()) {
            const CudaApi& api = driver_.api();
            api.cuCtxSetCurrent(nullptr);
            if (owns_context_) {
                api.cuCtxDestroy(context_);
            } else {
                api.cuDevicePrimaryCtxRelease(device_);
            }
        }
        context_ = nullptr;
        owns_context_ = false;
    }
}

bool CudaMemoryBackend::allocate(std::uint64_t bytes, std::string& error)
{
    free_allocation();
    if (bytes == 0) {
        error = "requested allocation size is zero";
        return false;
    }
    if (!acquire_context(error)) return false;
    CUdeviceptr address = 0;
    CUresult result = driver_.api().cuMemAlloc(&address, static_cast<std::size_t>(bytes));
    if (result != CUDA_SUCCESS) {
        error = driver_.error_name(result) + " (" + driver_.error_text(result) + ")";
        return false;
    }
    base_ = address;
    allocated_bytes_ = bytes;
    driver_.forget_failure();  // a refused size before this one is no fault of the card
    screen_.attach(base_, allocated_bytes_, device_);
    return true;
}

std::uint64_t CudaMemoryBackend::size() const
{
    return allocated_bytes_;
}

bool CudaMemoryBackend::range_fits(std::uint64_t offset, std::uint64_t bytes) const
{
    // Written so that no sum can wrap past 2^64 and look small.
    return offset <= allocated_bytes_ && bytes <= allocated_bytes_ - offset;
}

bool CudaMemoryBackend::wait_for_device(const char* work, std::string& error)
{
    return driver_.check_result(driver_.api().cuCtxSynchronize(), work, error);
}

bool CudaMemoryBackend::fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value, std::string& error)
{
    return queue_fill(offset, word_count, value, error) && wait_for_device("fill on the device (cuMemsetD32)", error);
}

bool CudaMemoryBackend::queue_fill(std::uint64_t offset, std::uint64_t word_count, std::uint32_t value,
                                   std::string& error)
{
    if (base_ == 0) {
        error = "no allocation";
        return false;
    }
    if (word_count > allocated_bytes_ / 4 || !range_fits(offset, word_count * 4)) {
        error = "fill range outside the allocation";
        return false;
    }
    return driver_.check_result(driver_.api().cuMemsetD32(base_ + offset, value, static_cast<std::size_t>(word_count)),
                                "cuMemsetD32", error);
}

bool CudaMemoryBackend::write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error)
{
    if (base_ == 0) {
        error = "no allocation";
        return false;
    }
    if (!range_fits(offset, bytes)) {
        error = "write range outside the allocation";
        return false;
    }
    return driver_.check_result(driver_.api().cuMemcpyHtoD(base_ + offset, data, static_cast<std::size_t>(bytes)),
                                "cuMemcpyHtoD", error);
}

bool CudaMemoryBackend::check_read(std::uint64_t offset, std::uint64_t bytes, std::string& error) const
{
    if (base_ == 0) {
        error = "no allocation";
        return false;
    }
    if (!range_fits(offset, bytes)) {
        error = "read range outside the allocation";
        return false;
    }
    return true;
}

bool CudaMemoryBackend::read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    if (!check_read(offset, bytes, error)) return false;
    return driver_.check_result(driver_.api().cuMemcpyDtoH(out, base_ + offset, static_cast<std::size_t>(bytes)),
                                "cuMemcpyDtoH", error);
}

bool CudaMemoryBackend::open_read_buffers(std::uint64_t bytes, std::size_t count, std::vector<void*>& buffers,
                                          std::string& note)
{
    close_read_buffers();
    const CudaApi& api = driver_.api();
    if (!driver_.loaded() || base_ == 0) return false;
    if (api.cuMemAllocHost == nullptr || api.cuMemFreeHost == nullptr || api.cuStreamCreate == nullptr ||
        api.cuStreamDestroy == nullptr || api.cuMemcpyDtoHAsync == nullptr || api.cuStreamSynchronize == nullptr) {
        note = "the driver has no asynchronous copies";
        return false;
    }
    // A stream per buffer, so that the read into one buffer can be waited
    // for while the read into the other is queued behind it.
    for (std::size_t i = 0; i < count; ++i) {
        CUstream stream = nullptr;
        void* buffer = nullptr;
        const bool made = driver_.check_result(api.cuStreamCreate(&stream, 0), "cuStreamCreate", note);
        if (made) read_streams_.push_back(stream);
        // Page-locked memory is scarce and may be refused.
        if (!made || !driver_.check_result(api.cuMemAllocHost(&buffer, static_cast<std::size_t>(bytes)),
                                           "cuMemAllocHost", note)) {
            close_read_buffers();
            return false;
        }
        read_buffers_.push_back(buffer);
        read_buffer_bytes_ += bytes;
    }
    buffers = read_buffers_;
    return true;
}

void CudaMemoryBackend::close_read_buffers()
{
    if (driver_.loaded()) {
        const CudaApi& api = driver_.api();
        for (CUstream stream : read_streams_) {
            api.cuStreamSynchronize(stream);
            api.cuStreamDestroy(stream);
        }
        for (void* buffer : read_buffers_) api.cuMemFreeHost(buffer);
    }
    read_streams_.clear();
    read_buffers_.clear();
    read_buffer_bytes_ = 0;
}

// The stream of a lent buffer, or null for memory of the caller's own.
CUstream CudaMemoryBackend::stream_of(const void* out) const
{
    for (std::size_t i = 0; i < read_buffers_.size(); ++i)
        if (read_buffers_[i] == out) return read_streams_[i];
    return nullptr;
}

bool CudaMemoryBackend::start_read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error)
{
    CUstream stream = stream_of(out);
    if (stream == nullptr) return read(offset, out, bytes, error);
    if (!check_read(offset, bytes, error)) return false;
    return driver_.check_result(
        driver_.api().cuMemcpyDtoHAsync(out, base_ + offset, static_cast<std::size_t>(bytes), stream),
        "cuMemcpyDtoHAsync", error);
}

bool CudaMemoryBackend::wait_read(const void* out, std::string& error)
{
    CUstream stream = stream_of(out);
    if (stream == nullptr) return true;
    return driver_.check_result(driver_.api().cuStreamSynchronize(stream), "cuStreamSynchronize", error);
}

bool CudaMemoryBackend::wait_reads(std::string& error)
{
    for (void* buffer : read_buffers_)
        if (!wait_read(buffer, error)) return false;
    return true;
}

bool CudaMemoryBackend::replicate(std::string& error)
{
    if (base_ == 0) {
        error = "no allocation";
        return false;
    }
    std::uint64_t half = 0;
    if (!replication_half(allocated_bytes_, half, error)) return false;
    return driver_.check_result(driver_.api().cuMemcpyDtoD(base_, base_ + half, static_cast<std::size_t>(half)),
                                "cuMemcpyDtoD", error) &&
           wait_for_device("device-side copy (cuMemcpyDtoD)", error);
}

bool CudaMemoryBackend::recover_device(bool& memory_lost, std::string& error)
{
    memory_lost = false;
    if (context_ == nullptr || !driver_.loaded() || driver_.api().cuCtxSynchronize() == CUDA_SUCCESS) return true;
    memory_lost = true;
    const std::uint64_t bytes = allocated_bytes_;
    const bool primary = !owns_context_;
    // Best effort: calls on the broken context fail, and letting the context
    // go frees what they could not. The primary context is then reset, so
    // that no reference held elsewhere keeps the fault alive, and the fresh
    // context has to show that it works before the run trusts it.
    release();
    if (primary && !reset_primary_context(driver_, device_, error)) return false;
    if (!acquire_context(error)) return false;
    if (!allocate(bytes, error)) {
        error = "cuMemAlloc failed: " + error;
        release();
        return false;
    }
    if (!confirm_context_works(driver_, base_, allocated_bytes_, error)) {
        release();
        return false;
    }
    return true;
}

bool CudaMemoryBackend::hardware_signal(HardwareSignal& signal)
{
    const CudaDriver::Failure& failure = driver_.last_failure();
    if (failure.code == CUDA_SUCCESS) return false;
    if (failure.code == CUDA_ERROR_ECC_UNCORRECTABLE) {
        signal.kind = HardwareFaultKind::EccUncorrectable;
        signal.text = failure.text;
    } else if (lost_check_ && lost_check_()) {
        signal.kind = HardwareFaultKind::GpuLost;
        signal.text = failure.text + "; NVML reports the GPU as lost";
    } else {
        return false;
    }
    signal.call = failure.call;
    signal.code = static_cast<std::int64_t>(failure.code);
    return true;
}

DeviceScreen* CudaMemoryBackend::device_screen()
{
    return base_ != 0 ? &screen_ : nullptr;
}
