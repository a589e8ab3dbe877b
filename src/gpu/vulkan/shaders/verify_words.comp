// Compares a dispatch's words with the pattern and counts what was wrong,
// with one shared atomic per wrong word and wrong bit: for devices without
// subgroup ballot. Each invocation reads four words at once (a quad), 32
// quads a round, in a grid-stride loop of whole-workgroup rounds: a clean
// round costs its loads, compares and one branch. Eight invocations in a row
// read eight quads in a row (128 bytes), so a SIMD group of lanes reads
// whole cache lines.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "verify_layout.glsl"

#define UNROLL 32u
#define TILE 8u

uint flagged = 0xFFFFFFFFu;

void count_word(uint i, uint read, uint wrong)
{
    atomicAdd(group_counts[0], 1u);
    for (uint bits = wrong; bits != 0; bits &= bits - 1) {
        int bit = findLSB(bits);
        atomicAdd(group_counts[((read >> bit) & 1u) != 0 ? 1 + bit : 33 + bit], 1u);
    }
    flag_chunk(i, flagged);
}

void check_word(uint i)
{
    uint read = words[range.first + i];
    uint wrong = read ^ expected_word(i);
#ifdef BLIND_TO_BIT_0
    wrong &= ~1u;  // a planted fault: tests build this to show the proof refuses it
#endif
    if (wrong != 0) count_word(i, read, wrong);
}

void main()
{
    clear_group_counts();
    QuadSplit split = split_into_quads();
    uint g = gl_GlobalInvocationID.x;
    if (g < split.head) check_word(g);
    if (g < split.tail) check_word(split.head + 4 * split.quad_count + g);
    uint group_quads = UNROLL * gl_WorkGroupSize.x;
    uint stride = gl_NumWorkGroups.x * group_quads;
    for (uint base = gl_WorkGroupID.x * group_quads; base < split.quad_count; base += stride) {
        // This invocation's quads of the round: UNROLL, TILE apart from `q`.
        uint q = base + (gl_LocalInvocationIndex / TILE) * (TILE * UNROLL) + gl_LocalInvocationIndex % TILE;
        uvec4 seen = uvec4(0);
        if (base + group_quads <= split.quad_count) {
            for (uint j = 0; j < UNROLL; ++j)
                seen |= quads[split.first_quad + q + j * TILE] ^ expected_quad(split.head + 4 * (q + j * TILE));
#ifdef BLIND_TO_BIT_0
            seen &= uvec4(~1u);
#endif
        } else {
            seen = uvec4(1);  // the last, partial round: word by word
        }
        if (all(equal(seen, uvec4(0)))) continue;
        for (uint j = 0; j < UNROLL && q + j * TILE < split.quad_count; ++j) {
            uvec4 read = quads[split.first_quad + q + j * TILE];
            uint i = split.head + 4 * (q + j * TILE);
            uvec4 wrong = read ^ expected_quad(i);
#ifdef BLIND_TO_BIT_0
            wrong &= uvec4(~1u);
#endif
            for (uint k = 0; k < 4; ++k)
                if (wrong[k] != 0) count_word(i + k, read[k], wrong[k]);
        }
    }
    flush_group_counts();
}
