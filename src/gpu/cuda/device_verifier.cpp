#include "gpu/cuda/device_verifier.h"

#include <algorithm>

#include "gpu/cuda/memory_kernels.h"
#include "platform/time_source.h"

namespace {

const std::uint64_t counter_bytes = verify_counter_count * 8;
const std::size_t jit_log_bytes = 4096;

// The JIT log on one line, bounded.
std::string one_line(const char* log)
{
    std::string text;
    for (const char* c = log; *c != '\0' && text.size() < 300; ++c) {
        if (*c == '\n' || *c == '\r') {
            if (!text.empty() && text.back() != ' ') text += "; ";
        } else {
            text += *c;
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == ';')) text.pop_back();
    return text;
}

}  // namespace

DeviceVerifier::DeviceVerifier(const CudaDriver& driver) : driver_(driver) {}

DeviceVerifier::~DeviceVerifier()
{
    unload();
}

bool DeviceVerifier::load(std::string& error)
{
    if (module_ != nullptr) return true;
    const CudaApi& api = driver_.api();
    if (!driver_.loaded() || api.cuModuleLoadData == nullptr || api.cuModuleGetFunction == nullptr ||
        api.cuLaunchKernel == nullptr || api.cuModuleUnload == nullptr) {
        error = "the driver does not offer device kernels (cuModuleLoadData, cuLaunchKernel)";
        return false;
    }

    CUresult result = CUDA_SUCCESS;
    const char* call = "cuModuleLoadData";
    char log[jit_log_bytes] = {};
    if (api.cuModuleLoadDataEx != nullptr) {
        call = "cuModuleLoadDataEx";
        CUjit_option options[] = {CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES};
        void* values[] = {log, reinterpret_cast<void*>(static_cast<std::uintptr_t>(sizeof log))};
        result = api.cuModuleLoadDataEx(&module_, memory_kernels_ptx, 2, options, values);
    } else {
        result = api.cuModuleLoadData(&module_, memory_kernels_ptx);
    }
    if (!driver_.check_result(result, call, error)) {
        module_ = nullptr;
        log[sizeof log - 1] = '\0';
        const std::string details = one_line(log);
        if (!details.empty()) error += ": " + details;
        return false;
    }
    if (!driver_.check_result(api.cuModuleGetFunction(&verify_, module_, verify_kernel_name), "cuModuleGetFunction",
                              error) ||
        !driver_.check_result(api.cuModuleGetFunction(&fill_, module_, fill_kernel_name), "cuModuleGetFunction",
                              error)) {
        unload();
        return false;
    }
    return true;
}

void DeviceVerifier::free_scratch()
{
    if (scratch_ != 0 && driver_.loaded()) driver_.api().cuMemFree(scratch_);
    scratch_ = 0;
    scratch_bytes_ = 0;
}

void DeviceVerifier::unload()
{
    free_scratch();
    if (module_ != nullptr && driver_.loaded()) driver_.api().cuModuleUnload(module_);
    module_ = nullptr;
    verify_ = nullptr;
    fill_ = nullptr;
    base_ = 0;
    words_ = 0;
}

bool DeviceVerifier::prepare(CUdeviceptr base, std::uint64_t words, std::uint64_t chunk_words, std::string& error)
{
    if (module_ == nullptr || base == 0 || words == 0 || chunk_words == 0) {
        error = "device kernels are not ready";
        return false;
    }
    base_ = base;
    words_ = words;
    chunk_words_ = chunk_words;
    chunk_count_ = (words + chunk_words - 1) / chunk_words;
    const std::uint64_t bytes = counter_bytes + chunk_count_ * 4;
    if (bytes > scratch_bytes_) {
        free_scratch();
        CUdeviceptr address = 0;
        if (!driver_.check_result(driver_.api().cuMemAlloc(&address, static_cast<std::size_t>(bytes)), "cuMemAlloc",
                                  error))
            return false;
        scratch_ = address;
        scratch_bytes_ = bytes;
    }
    return clear(error);
}

bool DeviceVerifier::clear(std::string& error)
{
    return driver_.check_result(
        driver_.api().cuMemsetD32(scratch_, 0, static_cast<std::size_t>(scratch_bytes_ / 4)), "cuMemsetD32", error);
}

LaunchCard DeviceVerifier::card_of(const CudaDriver& driver, CUdevice device)
{
    LaunchCard card;
    const CudaApi& api = driver.api();
    if (!driver.loaded() || api.cuDeviceGetAttribute == nullptr) return card;
    int value = 0;
    if (api.cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, device) == CUDA_SUCCESS && value > 0)
        card.sm_count = static_cast<unsigned>(value);
    // A card that will not say is taken as guarded: the smaller launches
    // cost little, a lost context a great deal.
    value = 1;
    if (api.cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT, device) != CUDA_SUCCESS) value = 1;
    card.watchdog = value != 0;
    return card;
}

bool DeviceVerifier::launch_sized(CUfunction function, void** parameters, std::uint64_t first, std::uint64_t count,
                                  std::uint64_t& slice_first, std::uint64_t& slice, std::string& error)
{
    const CudaApi& api = driver_.api();
    for (std::uint64_t done = 0; done < count;) {
        slice_first = first + done;
        slice = std::min(count - done, sizer_.next_words());
        const double start = platform::steady_seconds();
        if (!driver_.check_result(api.cuLaunchKernel(function, sizer_.blocks_for(slice), 1, 1,
                                                     LaunchSizer::block_threads, 1, 1, 0, nullptr, parameters,
                                                     nullptr),
                                  "cuLaunchKernel", error) ||
            !driver_.check_result(api.cuCtxSynchronize(), "cuCtxSynchronize", error))
            return false;
        sizer_.measured(slice, platform::steady_seconds() - start);
        done += slice;
    }
    return true;
}

bool DeviceVerifier::verify(std::uint64_t first, std::uint64_t count, bool address_pattern, std::uint32_t value,
                            std::string& error)
{
    if (scratch_ == 0 || first > words_ || count > words_ - first) {
        error = "device verify range outside the allocation";
        return false;
    }
    std::uint32_t mode = address_pattern ? 1 : 0;
    CUdeviceptr counters = scratch_;
    CUdeviceptr flags = scratch_ + counter_bytes;
    std::uint64_t slice_first = 0, slice = 0;
    void* parameters[] = {&base_, &slice_first, &slice, &mode, &value, &chunk_words_, &counters, &flags};
    return launch_sized(verify_, parameters, first, count, slice_first, slice, error);
}

bool DeviceVerifier::fill_word_indices(std::uint64_t first, std::uint64_t count, std::string& error)
{
    if (module_ == nullptr || first > words_ || count > words_ - first) {
        error = "device fill range outside the allocation";
        return false;
    }
    std::uint64_t slice_first = 0, slice = 0;
    void* parameters[] = {&base_, &slice_first, &slice};
    return launch_sized(fill_, parameters, first, count, slice_first, slice, error);
}

bool DeviceVerifier::wait(std::string& error)
{
    // A copy to the host waits for the queued kernels first.
    std::uint64_t mismatches = 0;
    return driver_.check_result(driver_.api().cuMemcpyDtoH(&mismatches, scratch_, sizeof mismatches), "cuMemcpyDtoH",
                                error);
}

bool DeviceVerifier::collect(ScreenFindings& findings, std::string& error)
{
    if (scratch_ == 0) {
        error = "device kernels are not ready";
        return false;
    }
    std::vector<std::uint64_t> counters(verify_counter_count);
    std::vector<std::uint32_t> flags(static_cast<std::size_t>(chunk_count_));
    const CudaApi& api = driver_.api();
    if (!driver_.check_result(api.cuMemcpyDtoH(counters.data(), scratch_, counter_bytes), "cuMemcpyDtoH", error) ||
        !driver_.check_result(api.cuMemcpyDtoH(flags.data(), scratch_ + counter_bytes, flags.size() * 4),
                              "cuMemcpyDtoH", error))
        return false;

    findings = ScreenFindings();
    findings.mismatches = counters[0];
    for (std::size_t bit = 0; bit < 32; ++bit) {
        findings.read_as_1[bit] = counters[read_as_1_counter + bit];
        findings.read_as_0[bit] = counters[read_as_0_counter + bit];
    }
    for (std::size_t chunk = 0; chunk < flags.size(); ++chunk)
        if (flags[chunk] != 0) findings.flagged_chunks.push_back(chunk);
    return true;
}
