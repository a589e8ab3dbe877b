// Compares a dispatch's words with the pattern and counts what was wrong.
// Memory full of wrong words must cost little more than clean memory, or a
// dispatch over garbage could outlast a display driver's watchdog. So an
// invocation counts its wrong bits in eight bit planes (a carry-save counter
// per data bit, up to 255), and every 255 rounds, and at the end, the
// subgroup adds them up with a ballot per plane and bit: one shared atomic
// per subgroup and counter, not one per invocation and wrong bit. The loop
// runs in whole-workgroup rounds (an invocation past the end idles), so
// every invocation is at every ballot.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#include "verify_layout.glsl"

uint read_as_1[8];
uint read_as_0[8];
uint lane_words;

void add_to_planes(inout uint planes[8], uint bits)
{
    for (int k = 0; k < 8; ++k) {
        uint carry = planes[k] & bits;
        planes[k] ^= bits;
        bits = carry;
    }
}

// The subgroup's total of a count held as eight planes of one bit.
uint subgroup_total(uint planes[8], uint bit)
{
    uint total = 0;
    for (int k = 0; k < 8; ++k)
        total += subgroupBallotBitCount(subgroupBallot(((planes[k] >> bit) & 1u) != 0)) << k;
    return total;
}

void flush_planes()
{
    // A ballot, not subgroupAny: ballot is all the device has to offer.
    if (subgroupBallotBitCount(subgroupBallot(lane_words != 0)) != 0) {
        uint words_total = 0;
        for (int k = 0; k < 8; ++k)
            words_total += subgroupBallotBitCount(subgroupBallot(((lane_words >> k) & 1u) != 0)) << k;
        if (subgroupElect() && words_total != 0) atomicAdd(group_counts[0], words_total);
        for (uint bit = 0; bit < 32; ++bit) {
            uint ones = subgroup_total(read_as_1, bit);
            uint zeros = subgroup_total(read_as_0, bit);
            if (subgroupElect()) {
                if (ones != 0) atomicAdd(group_counts[1 + bit], ones);
                if (zeros != 0) atomicAdd(group_counts[33 + bit], zeros);
            }
        }
    }
    for (int k = 0; k < 8; ++k) {
        read_as_1[k] = 0;
        read_as_0[k] = 0;
    }
    lane_words = 0;
}

void main()
{
    clear_group_counts();
    for (int k = 0; k < 8; ++k) {
        read_as_1[k] = 0;
        read_as_0[k] = 0;
    }
    lane_words = 0;
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    uint flagged = 0xFFFFFFFFu;
    uint rounds = 0;
    // `base` is the same in every invocation of the workgroup.
    for (uint base = gl_WorkGroupID.x * gl_WorkGroupSize.x; base < range.count; base += stride) {
        uint i = base + gl_LocalInvocationIndex;
        if (i < range.count) {
            uint read = words[range.first + i];
            uint wrong = read ^ expected_word(i);
            if (wrong != 0) {
                ++lane_words;
                add_to_planes(read_as_1, wrong & read);
                add_to_planes(read_as_0, wrong & ~read);
                flag_chunk(i, flagged);
            }
        }
        if (++rounds == 255) {
            flush_planes();
            rounds = 0;
        }
    }
    flush_planes();
    flush_group_counts();
}
