// A device screen must prove itself before a run trusts it: known wrong
// words are planted in the filled allocation, single words and a block
// wider than a shader's round (so that every invocation and every lane of a
// subgroup meets some), the screen of the whole allocation must flag
// exactly those and count them bit by bit as the host reads them, each
// single word screened alone must be counted right, and the fill kernel
// must write what the host writes. The allocation holds the pattern again
// afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/device_screen.h"
#include "engine/memory_backend.h"
#include "engine/test_patterns.h"

// The proof's chunks are small, so that a phantom fault cannot hide in the
// chunk of a planted one.
constexpr std::uint64_t proof_chunk_bytes = 64 * 1024;

// Byte offsets of the planted words in an allocation of `size` bytes, in
// ascending order: the first and last word, the words either side of 4 GiB
// and of 16 GiB (where word indices wrap) when the allocation reaches them,
// and a few places drawn from `seed`.
std::vector<std::uint64_t> proof_offsets(std::uint64_t size, std::uint64_t seed);

// The word the pattern puts at byte `offset`.
std::uint32_t expected_word(const TestPattern& pattern, std::uint64_t offset);

// Runs the proof over the backend's allocation, which holds `pattern`. It
// prepares the screen for chunks of its own; prepare it again afterwards.
// False: the backend failed and `error` says how (the run cannot go on),
// unless `reason` is also set: a kernel had failed before, which may have
// taken the backend down with it.
// True with an empty `reason`: the screen proved itself, unless `stop_flag`
// (may be null) was seen set; otherwise `reason` says why it is not to be
// trusted.
bool prove_screen(MemoryBackend& backend, DeviceScreen& screen, const TestPattern& pattern,
                  const std::atomic<bool>* stop_flag, std::string& reason, std::string& error);
