// The device kernels of memory_kernels.ptx, embedded at build time, and the
// names and parameters by which they are launched.
#pragma once

#include <cstddef>

// NUL-terminated PTX text, as cuModuleLoadData takes it.
extern const char memory_kernels_ptx[];
extern const std::size_t memory_kernels_ptx_size;

// Parameters: base, first word, word count, mode (0 constant, 1 word index),
// value, words per chunk, counters (u64[65]), chunk flags (u32 per chunk).
constexpr const char* verify_kernel_name = "orvalen_verify_words";
// Parameters: base, first word, word count.
constexpr const char* fill_kernel_name = "orvalen_fill_word_indices";

// Layout of the verify kernel's counters.
constexpr std::size_t verify_counter_count = 65;
constexpr std::size_t read_as_1_counter = 1;   // + bit
constexpr std::size_t read_as_0_counter = 33;  // + bit
