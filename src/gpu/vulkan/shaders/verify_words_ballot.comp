// Compares a dispatch's words with the pattern and counts what was wrong.
// Memory full of wrong words must cost little more than clean memory, or a
// dispatch over garbage could outlast a display driver's watchdog. So an
// invocation counts its wrong bits in eight bit planes (a carry-save counter
// per data bit, up to 255), and after every round, and at the end, the
// subgroup adds them up with a ballot per plane and bit: one shared atomic
// per subgroup and counter, not one per invocation and wrong bit. An
// invocation reads four words at once (a quad), 32 quads a round; the loop
// runs in whole-workgroup rounds (an invocation past the end idles), so
// every invocation is at every ballot; a round adds at most 128 words to the
// planes (130 in the first, with the head and tail). A clean round costs its
// loads, compares, one branch and one ballot (no plane is set). Eight
// invocations in a row read eight quads in a row (128 bytes), so a SIMD
// group of lanes reads whole cache lines.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_ballot : require
#include "verify_layout.glsl"

#define UNROLL 32u
#define TILE 8u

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

// Whether this invocation's counts reach the total. Built with
// DROP_HIGH_LANES (for the tests only) the upper half of the subgroup is
// left out, as reading half of a wider wave's ballot would.
bool counted_lane()
{
#ifdef DROP_HIGH_LANES
    return gl_SubgroupInvocationID < gl_SubgroupSize / 2;
#else
    return true;
#endif
}

// How many invocations of the subgroup have `set`.
uint lanes_with(bool set)
{
    return subgroupBallotBitCount(subgroupBallot(set && counted_lane()));
}

// The subgroup's total of a count held as eight planes of one bit.
uint subgroup_total(uint planes[8], uint bit)
{
    uint total = 0;
    for (int k = 0; k < 8; ++k)
        total += lanes_with(((planes[k] >> bit) & 1u) != 0) << k;
    return total;
}

void flush_planes()
{
    // A ballot, not subgroupAny: ballot is all the device has to offer.
    if (subgroupBallotBitCount(subgroupBallot(lane_words != 0)) != 0) {
        uint words_total = 0;
        for (int k = 0; k < 8; ++k)
            words_total += lanes_with(((lane_words >> k) & 1u) != 0) << k;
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

uint flagged = 0xFFFFFFFFu;

void count_word(uint i, uint read, uint wrong)
{
    ++lane_words;
    add_to_planes(read_as_1, wrong & read);
    add_to_planes(read_as_0, wrong & ~read);
    flag_chunk(i, flagged);
}

void check_word(uint i)
{
    uint read = words[range.first + i];
    uint wrong = read ^ expected_word(i);
    if (wrong != 0) count_word(i, read, wrong);
}

void main()
{
    clear_group_counts();
    for (int k = 0; k < 8; ++k) {
        read_as_1[k] = 0;
        read_as_0[k] = 0;
    }
    lane_words = 0;
    QuadSplit split = split_into_quads();
    uint g = gl_GlobalInvocationID.x;
    if (g < split.head) check_word(g);
    if (g < split.tail) check_word(split.head + 4 * split.quad_count + g);
    uint group_quads = UNROLL * gl_WorkGroupSize.x;
    uint stride = gl_NumWorkGroups.x * group_quads;
    // `base` is the same in every invocation of the workgroup.
    for (uint base = gl_WorkGroupID.x * group_quads; base < split.quad_count; base += stride) {
        uvec4 seen = uvec4(0);
        // This invocation's quads of the round: UNROLL, TILE apart from `q`.
        uint q = base + (gl_LocalInvocationIndex / TILE) * (TILE * UNROLL) + gl_LocalInvocationIndex % TILE;
        if (base + group_quads <= split.quad_count) {
            for (uint j = 0; j < UNROLL; ++j)
                seen |= quads[split.first_quad + q + j * TILE] ^ expected_quad(split.head + 4 * (q + j * TILE));
        } else {
            seen = uvec4(1);  // the last, partial round: word by word
        }
        if (any(notEqual(seen, uvec4(0)))) {
            for (uint j = 0; j < UNROLL && q + j * TILE < split.quad_count; ++j) {
                uvec4 read = quads[split.first_quad + q + j * TILE];
                uint i = split.head + 4 * (q + j * TILE);
                uvec4 wrong = read ^ expected_quad(i);
                for (uint k = 0; k < 4; ++k)
                    if (wrong[k] != 0) count_word(i + k, read[k], wrong[k]);
            }
        }
        flush_planes();
    }
    flush_planes();  // the head and tail, where the workgroup ran no round
    flush_group_counts();
}
