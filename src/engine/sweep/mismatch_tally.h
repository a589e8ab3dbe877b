// The mismatch statistics of one stretch of a pass at a constant cost per
// wrong word, however bad the memory: masks are found through a small hash
// index, and the per-bit counts of a tile full of wrong words are summed in
// a loop the compiler vectorises. A tally may cover a slice of a chunk on a
// worker thread; merged into the pass in slice order it gives exactly the
// statistics that counting word by word in address order would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sweep/fault_regions.h"
#include "engine/sweep/sweep_result.h"
#include "engine/sweep/tile_scans.h"

class MismatchTally {
public:
    // Starts from the masks `pass` already holds (without their counts), so
    // that those keep being counted when no room is left for new ones.
    explicit MismatchTally(const PassResult& pass);

    // Compares `count` words read at byte `offset` with the expected words
    // and returns how many were wrong; `count` is at most a tile, whose
    // wrong words are one region (fault_regions.h); `constant` says every expected word
    // is the same, which halves the per-bit work of a tile where many words
    // are wrong.
    std::size_t add_tile(std::uint64_t offset, const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                  bool constant);
    void add_word(std::uint64_t offset, std::uint32_t expected, std::uint32_t actual);

    // False when a new mask found the list full although the pass had room
    // when this tally started: merged after other slices, the tally may then
    // have missed a mask the pass keeps. A tally that started from the pass
    // as it is now (or from a full list) always merges exactly.
    bool exact_after_others() const { return !dropped_mask_ || start_masks_ == max_masks; }

    // Adds this tally to the pass: counts, kept mismatches and masks in the
    // order first seen.
    void merge_into(PassResult& pass) const;

    static const std::size_t max_masks = 32;
    static const std::size_t max_kept_mismatches = 12;

private:
    void note_word(std::uint64_t offset, std::uint32_t expected, std::uint32_t actual);
    void mark_held(std::uint32_t mask);
    void count_held_masks(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                          std::size_t wrong);
    void count_mask(std::uint32_t x);
    void note_new_pairs(std::uint32_t x, std::uint32_t actual);
    void count_bits_of_word(std::uint32_t x, std::uint32_t actual);
    void note_span(std::uint64_t offset, const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                   std::size_t wrong, std::uint32_t bits);
    void note_index_levels(std::uint64_t offset, const std::uint32_t* read, const std::uint32_t* expected,
                           std::size_t count, std::uint32_t wrong_bits);

    std::uint64_t mismatches_ = 0;
    std::vector<Mismatch> first_;
    std::vector<MaskCount> masks_;  // the pass's masks, then the new ones
    std::array<std::uint8_t, 256> mask_slots_{};  // hash of a mask -> 1 + its place in masks_; 0 empty
    std::array<std::uint8_t, mask_buckets_count + 1> held_buckets_{};  // 1 where a held mask falls; the last: mask 0
    std::size_t start_masks_ = 0;
    bool dropped_mask_ = false;
    std::uint32_t last_mask_ = 0;  // runs of one mask skip the index
    std::size_t last_place_ = 0;
    std::uint32_t seen_read_1_ = 0;  // (bit, level) pairs met, for their first-seen order
    std::uint32_t seen_read_0_ = 0;
    std::vector<BitCount> pairs_;  // in the order first seen; counts are in read_1_ / read_0_
    std::array<std::uint64_t, 32> read_1_{};
    std::array<std::uint64_t, 32> read_0_{};
    std::uint32_t wrong_at_index_1_ = 0;
    std::uint32_t wrong_at_index_0_ = 0;
    RegionList regions_;
};
