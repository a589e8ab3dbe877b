// What the verify and fill shaders share: the bound window of the
// allocation, the screen's working memory and the push constants.
//
// Word indices are 64-bit on the host; a dispatch covers fewer than 2^30
// words of one piece, so the shaders need only 32-bit arithmetic: the
// address pattern is the index mod 2^32, and chunks are counted from the
// dispatch's first chunk.

layout(local_size_x = 128) in;

layout(std430, set = 0, binding = 0) buffer Words {
    uint words[];
};

// The same window four words at a time, for the verify shaders' loads: quad
// q is words 4q to 4q + 3 of the window.
layout(std430, set = 0, binding = 0) readonly buffer Quads {
    uvec4 quads[];
};

// counters: 65 counts of 64 bits as (low, high) pairs: [0] mismatching
// words, [1 + b] data bit b read as 1 where 0 was written, [33 + b] read as
// 0 where 1 was written. flags: one word per chunk, by chunk index in the
// allocation, set to 1 for a chunk that held a mismatch.
layout(std430, set = 0, binding = 1) buffer Scratch {
    uint counters[130];
    uint flags[];
};

layout(push_constant) uniform Dispatch {
    uint first;        // the dispatch's first word, within the bound window
    uint count;        // its words
    uint mode;         // 0: every word holds `value`; 1: each word its index
    uint value;
    uint index_base;   // the first word's index in the allocation, mod 2^32
    uint chunk_words;
    uint first_chunk;  // chunk of the first word
    uint into_chunk;   // words of that chunk before the first word
} range;

shared uint group_counts[65];

// A 64-bit counter made of two 32-bit atomics: whoever wraps the low word
// carries into the high one.
void add_counter(uint counter, uint amount)
{
    uint before = atomicAdd(counters[2 * counter], amount);
    if (before + amount < before) atomicAdd(counters[2 * counter + 1], 1u);
}

void clear_group_counts()
{
    for (uint i = gl_LocalInvocationIndex; i < 65; i += gl_WorkGroupSize.x) group_counts[i] = 0;
    barrier();
}

// The workgroup's non-zero counts go to the global counters.
void flush_group_counts()
{
    barrier();
    for (uint i = gl_LocalInvocationIndex; i < 65; i += gl_WorkGroupSize.x) {
        if (group_counts[i] != 0) add_counter(i, group_counts[i]);
    }
}

uint expected_word(uint i)
{
    return range.mode == 0 ? range.value : range.index_base + i;
}

// The four expected words from word i on: the pattern's start plus, for the
// address pattern, the index.
uvec4 expected_quad(uint i)
{
    uint step = range.mode == 0 ? 0u : 1u;
    uint start = range.mode == 0 ? range.value : range.index_base;
    return uvec4(start + step * i) + step * uvec4(0u, 1u, 2u, 3u);
}

// The dispatch's words in whole quads of the window, and the words before
// and after them: `head` words from word 0, `quad_count` quads from quad
// `first_quad` (word `head` on), and `tail` words after them.
struct QuadSplit {
    uint head;
    uint first_quad;
    uint quad_count;
    uint tail;
};

QuadSplit split_into_quads()
{
    QuadSplit split;
    split.head = min((4u - (range.first & 3u)) & 3u, range.count);
    split.first_quad = (range.first + split.head) >> 2;
    split.quad_count = (range.count - split.head) >> 2;
    split.tail = (range.count - split.head) & 3u;
    return split;
}

// Flags word i's chunk unless this invocation flagged it last.
void flag_chunk(uint i, inout uint flagged)
{
    uint chunk = range.first_chunk + (range.into_chunk + i) / range.chunk_words;
    if (chunk != flagged) {
        flags[chunk] = 1;
        flagged = chunk;
    }
}
