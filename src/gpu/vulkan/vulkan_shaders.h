// The compute shaders of shaders/*.comp, compiled to SPIR-V at build time
// and embedded as words, and the layout of what they take.
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint32_t verify_words_spirv[];
extern const std::size_t verify_words_spirv_words;
extern const std::uint32_t verify_words_ballot_spirv[];
extern const std::size_t verify_words_ballot_spirv_words;
extern const std::uint32_t fill_word_indices_spirv[];
extern const std::size_t fill_word_indices_spirv_words;
// Built for the tests only: verify_words blind to data bit 0, and the
// ballot shader that leaves the upper half of each subgroup uncounted.
extern const std::uint32_t verify_words_blind_bit0_spirv[];
extern const std::size_t verify_words_blind_bit0_spirv_words;
extern const std::uint32_t verify_words_ballot_high_lanes_dropped_spirv[];
extern const std::size_t verify_words_ballot_high_lanes_dropped_spirv_words;

// The push constants of every shader (shaders/verify_layout.glsl).
struct ShaderDispatch {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t mode = 0;
    std::uint32_t value = 0;
    std::uint32_t index_base = 0;
    std::uint32_t chunk_words = 0;
    std::uint32_t first_chunk = 0;
    std::uint32_t into_chunk = 0;
};

constexpr std::uint32_t shader_group_size = 128;  // local_size_x
// The screen's working memory: 65 counters of two words, then the flags.
constexpr std::size_t shader_counter_count = 65;
constexpr std::size_t shader_counter_bytes = shader_counter_count * 8;
