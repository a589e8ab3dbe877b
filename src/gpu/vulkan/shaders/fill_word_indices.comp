// Writes each word of a dispatch with its own index mod 2^32: the address
// pattern, without crossing the bus.
#version 450
#extension GL_GOOGLE_include_directive : require
#include "verify_layout.glsl"

void main()
{
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint i = gl_GlobalInvocationID.x; i < range.count; i += stride) words[range.first + i] = range.index_base + i;
}
