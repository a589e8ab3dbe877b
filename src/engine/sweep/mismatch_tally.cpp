#include "engine/sweep/mismatch_tally.h"

#include <algorithm>

#include "engine/sweep/tile_scans.h"

namespace {

// Up to this many wrong words in a tile are counted bit by bit; beyond it
// the whole tile goes through the vectorised count.
const std::size_t few_wrong_words = 64;

std::size_t mask_hash(std::uint32_t mask)
{
    return (mask * 0x9E3779B1u) >> 24;
}

}  // namespace

MismatchTally::MismatchTally(const PassResult& pass)
{
    masks_.reserve(max_masks);
    for (const MaskCount& held : pass.xor_masks) {
        if (masks_.size() == max_masks)
            break;
        std::size_t slot = mask_hash(held.mask);
        while (mask_slots_[slot] != 0)
            slot = (slot + 1) & 255;
        mask_slots_[slot] = static_cast<std::uint8_t>(masks_.size() + 1);
        mark_held(held.mask);
        masks_.push_back({held.mask, 0});
    }
    start_masks_ = masks_.size();
}

void MismatchTally::mark_held(std::uint32_t mask)
{
    held_buckets_[mask_bucket(mask)] = 1;
}

// With the list full, only the held masks are counted. The buckets of a
// stretch of words are worked out in a loop the compiler vectorises, and a
// byte look-up then rules out nearly every mask that is not held; a wrong
// word whose bucket holds no mask means a mask was dropped.
void MismatchTally::count_held_masks(const std::uint32_t* read, const std::uint32_t* expected, std::size_t count,
                                     std::size_t wrong)
{
    std::size_t candidates = 0;
    std::uint16_t buckets[256];
    for (std::size_t first = 0; first < count; first += 256) {
        const std::size_t n = std::min<std::size_t>(256, count - first);
        mask_buckets(read + first, expected + first, n, buckets);
        std::fill(buckets + n, buckets + 256, static_cast<std::uint16_t>(mask_buckets_count));
        // Sixteen look-ups and one branch, taken a few times in a hundred.
        for (std::size_t group = 0; group < n; group += 16) {
            unsigned any = 0;
            for (std::size_t i = group; i < group + 16; ++i)
                any |= held_buckets_[buckets[i]];
            if (any == 0)
                continue;
            for (std::size_t i = group; i < std::min(group + 16, n); ++i) {
                if (held_buckets_[buckets[i]] != 0) {
                    ++candidates;
                    count_mask(read[first + i] ^ expected[first + i]);
                }
            }
        }
    }
    dropped_mask_ = dropped_mask_ || candidates < wrong;
}

void MismatchTally::count_mask(std::uint32_t x)
{
    if (x == last_mask_) {
        ++masks_[last_place_].count;
        return;
    }
    std::size_t slot = mask_hash(x);
    for (; mask_slots_[slot] != 0; slot = (slot + 1) & 255) {
        const std::size_t place = mask_slots_[slot] - 1u;
        if (masks_[place].mask == x) {
            ++masks_[place].count;
            last_mask_ = x;
            last_place_ = place;
            return;
        }
    }
    if (masks_.size() == max_masks) {
        dropped_mask_ = true;
        return;
    }
    mask_slots_[slot] = static_cast<std::uint8_t>(masks_.size() + 1);
    mark_held(x);
    last_mask_ = x;
    last_place_ = masks_.size();
    masks_.push_back({x, 1});
}

// Records the (bit, level) pairs of this word not met before, lowest bit first.
void MismatchTally::note_new_pairs(std::uint32_t x, std::uint32_t actual)
{
    for (std::uint32_t rest = x; rest != 0; rest &= rest - 1) {
        const std::uint32_t b = static_cast<std::uint32_t>(__builtin_ctz(rest));
        const std::uint32_t bit = 1u << b;
        std::uint32_t& seen = (actual & bit) != 0 ? seen_read_1_ : seen_read_0_;
        if ((seen & bit) == 0) {
            seen |= bit;
            pairs_.push_back({b, (actual >> b) & 1u, 0});
        }
    }
}

void MismatchTally::count_bits_of_word(std::uint32_t x, std::uint32_t actual)
{
    for (std::uint32_t rest = x; rest != 0; rest &= rest - 1) {
        const std::uint32_t b = static_cast<std::uint32_t>(__builtin_ctz(rest));
        ++((actual >> b) & 1u ? read_1_ : read_0_)[b];
    }
}

void MismatchTally::add_word(std::uint64_t offset, std::uint32_t expected, std::uint32_t actual)
{
    add_tile(offset, &actual, &expected, 1, true);
}

std::size_t MismatchTally::add_tile(std::uint64_t offset, const std::uint32_t* read, const std::uint32_t* expected,
                             std::size_t count, bool constant)
{
    // First a vectorised look: how many words are wrong, and does any of
    // them show a (bit, level) pair not met before.
    const TileSummary summary = summarise_tile(read, expected, count);
    const std::size_t wrong = summary.wrong;
    const std::uint32_t new_read_1 = summary.read_1 & ~seen_read_1_;
    const std::uint32_t new_read_0 = summary.read_0 & ~seen_read_0_;
    if (wrong == 0)
        return 0;
    mismatches_ += wrong;
    note_index_levels(offset, read, expected, count, summary.read_1 | summary.read_0);

    note_span(offset, read, expected, count, wrong, summary.read_1 | summary.read_0);

    if (wrong <= few_wrong_words) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint32_t x = read[j] ^ expected[j];
            if (x != 0) {
                note_word(offset + 4 * static_cast<std::uint64_t>(j), expected[j], read[j]);
                count_mask(x);
                count_bits_of_word(x, read[j]);
            }
        }
        return wrong;
    }

    // Many wrong words: each statistic in a loop of its own.
    for (std::size_t j = 0; j < count; ++j) {
        if (first_.size() == max_kept_mismatches && (new_read_1 & ~seen_read_1_) == 0 &&
            (new_read_0 & ~seen_read_0_) == 0)
            break;
        if (read[j] != expected[j])
            note_word(offset + 4 * static_cast<std::uint64_t>(j), expected[j], read[j]);
    }
    if (masks_.size() < max_masks) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint32_t x = read[j] ^ expected[j];
            if (x != 0)
                count_mask(x);
        }
    } else {
        count_held_masks(read, expected, count, wrong);
    }

    // A wrong bit reads the level the pattern did not write: with one
    // expected word for the whole tile, the level of each bit is known.
    std::array<std::uint64_t, 32> wrong_bits{};
    if (constant) {
        count_wrong_bits(read, expected, count, wrong_bits.data(), nullptr);
        for (std::uint32_t b = 0; b < 32; ++b)
            (((expected[0] >> b) & 1u) ? read_0_ : read_1_)[b] += wrong_bits[b];
        return wrong;
    }
    std::array<std::uint64_t, 32> read_1_bits{};
    count_wrong_bits(read, expected, count, wrong_bits.data(), read_1_bits.data());
    for (std::uint32_t b = 0; b < 32; ++b) {
        read_1_[b] += read_1_bits[b];
        read_0_[b] += wrong_bits[b] - read_1_bits[b];
    }
    return wrong;
}

// The tile's wrong words as a region: from its first wrong word to its
// last, which in a tile of garbage are its first and last words.
void MismatchTally::note_span(std::uint64_t offset, const std::uint32_t* read, const std::uint32_t* expected,
                              std::size_t count, std::size_t wrong, std::uint32_t bits)
{
    std::size_t first = 0;
    while (read[first] == expected[first])
        ++first;
    std::size_t last = count - 1;
    while (read[last] == expected[last])
        --last;
    FaultRegion span;
    span.first = offset + 4 * static_cast<std::uint64_t>(first);
    span.last = offset + 4 * static_cast<std::uint64_t>(last);
    span.words = wrong;
    span.bits = bits;
    add_region(regions_, span);
}

// Per wrong bit, the levels of that bit in the indices of the words where it
// was wrong: what the address pattern wrote there. Once every bit wrong in
// the tile is known at both levels, the tile adds nothing.
void MismatchTally::note_index_levels(std::uint64_t offset, const std::uint32_t* read, const std::uint32_t* expected,
                                      std::size_t count, std::uint32_t wrong_bits)
{
    if ((wrong_bits & ~(wrong_at_index_1_ & wrong_at_index_0_)) == 0)
        return;
    const std::uint32_t first = static_cast<std::uint32_t>(offset / 4);
    std::uint32_t at_1 = 0;
    std::uint32_t at_0 = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t x = read[j] ^ expected[j];
        const std::uint32_t index = first + static_cast<std::uint32_t>(j);
        at_1 |= x & index;
        at_0 |= x & ~index;
    }
    wrong_at_index_1_ |= at_1;
    wrong_at_index_0_ |= at_0;
}

// The kept mismatches and the first-seen order of (bit, level) pairs.
void MismatchTally::note_word(std::uint64_t offset, std::uint32_t expected, std::uint32_t actual)
{
    if (first_.size() < max_kept_mismatches)
        first_.push_back({offset, expected, actual});
    const std::uint32_t x = expected ^ actual;
    if (((x & actual & ~seen_read_1_) | (x & ~actual & ~seen_read_0_)) != 0)
        note_new_pairs(x, actual);
}

void MismatchTally::merge_into(PassResult& pass) const
{
    pass.mismatches += mismatches_;
    add_regions(pass.regions, regions_);
    pass.wrong_at_index_1 |= wrong_at_index_1_;
    pass.wrong_at_index_0 |= wrong_at_index_0_;
    for (const Mismatch& m : first_) {
        if (pass.first_mismatches.size() == max_kept_mismatches)
            break;
        pass.first_mismatches.push_back(m);
    }

    for (const MaskCount& mask : masks_) {
        if (mask.count == 0)
            continue;
        auto held = std::find_if(pass.xor_masks.begin(), pass.xor_masks.end(),
                                 [&mask](const MaskCount& m) { return m.mask == mask.mask; });
        if (held != pass.xor_masks.end())
            held->count += mask.count;
        else if (pass.xor_masks.size() < max_masks)
            pass.xor_masks.push_back(mask);
    }

    // The (bit, level) index of the pass, built once per merge.
    std::array<std::int16_t, 64> place;
    place.fill(-1);
    for (std::size_t i = 0; i < pass.bit_counts.size(); ++i) {
        const BitCount& c = pass.bit_counts[i];
        place[(c.bit & 31u) * 2 + (c.value & 1u)] = static_cast<std::int16_t>(i);
    }
    for (const BitCount& pair : pairs_) {
        const std::size_t slot = pair.bit * 2 + pair.value;
        const std::uint64_t count = (pair.value != 0 ? read_1_ : read_0_)[pair.bit];
        if (place[slot] < 0) {
            place[slot] = static_cast<std::int16_t>(pass.bit_counts.size());
            pass.bit_counts.push_back({pair.bit, pair.value, count});
        } else {
            pass.bit_counts[static_cast<std::size_t>(place[slot])].count += count;
        }
    }
}

void record_mismatch(PassResult& pass, std::uint64_t offset, std::uint32_t expected, std::uint32_t actual)
{
    MismatchTally tally(pass);
    tally.add_word(offset, expected, actual);
    tally.merge_into(pass);
}
