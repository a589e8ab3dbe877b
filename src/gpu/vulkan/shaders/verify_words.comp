// Compares a dispatch's words with the pattern and counts what was wrong,
// with one shared atomic per wrong word and wrong bit: for devices without
// subgroup ballot.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "verify_layout.glsl"

void main()
{
    clear_group_counts();
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    uint flagged = 0xFFFFFFFFu;
    for (uint i = gl_GlobalInvocationID.x; i < range.count; i += stride) {
        uint read = words[range.first + i];
        uint wrong = read ^ expected_word(i);
#ifdef BLIND_TO_BIT_0
        wrong &= ~1u;  // a planted fault: tests build this to show the proof refuses it
#endif
        if (wrong == 0) continue;
        atomicAdd(group_counts[0], 1u);
        for (uint bits = wrong; bits != 0; bits &= bits - 1) {
            int bit = findLSB(bits);
            atomicAdd(group_counts[((read >> bit) & 1u) != 0 ? 1 + bit : 33 + bit], 1u);
        }
        flag_chunk(i, flagged);
    }
    flush_group_counts();
}
