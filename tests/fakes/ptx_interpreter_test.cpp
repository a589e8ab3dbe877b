// The fake driver's PTX interpreter: instructions on tiny kernels, then the
// program's own kernels against counts made on the host, in memory that is
// sparse so that ranges past the 4 GiB and 16 GiB marks can be run.
#include "ptx_interpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gpu/cuda/memory_kernels.h"

namespace {

// Global memory in 4 KiB pages made on first touch, so that a kernel can be
// aimed at words far past 16 GiB of an allocation that mostly is not there.
class SparseMemory : public ptx::GlobalMemory {
public:
    static constexpr std::uint64_t page = 4096;

    // Each range is an allocation the kernels may touch.
    explicit SparseMemory(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) : ranges_(std::move(ranges)) {}

    bool load(std::uint64_t address, void* out, unsigned bytes) override
    {
        if (!inside(address, bytes)) return false;
        std::memcpy(out, at(address), bytes);
        return true;
    }
    bool store(std::uint64_t address, const void* in, unsigned bytes) override
    {
        if (!inside(address, bytes)) return false;
        std::memcpy(at(address), in, bytes);
        return true;
    }
    std::uint32_t& word(std::uint64_t address) { return *reinterpret_cast<std::uint32_t*>(at(address)); }
    std::uint64_t& u64(std::uint64_t address) { return *reinterpret_cast<std::uint64_t*>(at(address)); }

private:
    bool inside(std::uint64_t address, unsigned bytes) const
    {
        for (const auto& range : ranges_)
            if (address >= range.first && address - range.first <= range.second - bytes) return true;
        return false;
    }
    unsigned char* at(std::uint64_t address)
    {
        std::vector<unsigned char>& memory = pages_[address / page];
        if (memory.empty()) memory.assign(page, 0);
        return memory.data() + address % page;
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
    std::map<std::uint64_t, std::vector<unsigned char>> pages_;
};

const std::uint64_t out_base = 0x10000;

// A kernel of one parameter, `out`, whose body stores what it computes.
std::string tiny_kernel(const std::string& body, const std::string& shared = "")
{
    return ".version 6.0\n.target sm_50\n.address_size 64\n"
           ".visible .entry k(.param .u64 out)\n{\n" + shared +
           ".reg .pred %p<8>;\n.reg .b32 %r<16>;\n.reg .b64 %rd<16>;\n"
           "ld.param.u64 %rd1, [out];\n"
           "mov.u32 %r1, %tid.x;\n"
           "mul.wide.u32 %rd2, %r1, 8;\n"
           "add.u64 %rd2, %rd1, %rd2;\n" +  // &out[tid]
           body + "ret;\n}\n";
}

struct TinyRun {
    bool ok;
    std::string error;
    std::vector<std::uint64_t> out;
    ptx::LaunchCount count;
};

TinyRun run_tiny(const std::string& text, unsigned threads, unsigned blocks = 1)
{
    TinyRun run{};
    ptx::Module module;
    if (!module.parse(text, run.error)) return run;
    SparseMemory memory({{out_base, 8 * 1024}});
    std::uint64_t out = out_base;
    void* parameters[] = {&out};
    run.ok = module.run("k", blocks, threads, parameters, memory, run.count, run.error);
    for (unsigned t = 0; t < threads; ++t) run.out.push_back(memory.u64(out_base + 8 * t));
    return run;
}

struct Case {
    const char* name;
    const char* body;  // ends by storing %rd3 to [%rd2]
    std::vector<std::uint64_t> expected;  // per thread of a 4-thread block
};

TEST(PtxInterpreter, InstructionsComputeWhatTheIsaSays)
{
    const std::vector<Case> cases = {
        {"add and shl wrap at 32 bits",
         "mov.u32 %r2, 0xFFFFFFFF;\nadd.u32 %r3, %r2, %r1;\nshl.b32 %r3, %r3, 1;\ncvt.u64.u32 %rd3, %r3;\n",
         {0xFFFFFFFE, 0, 2, 4}},
        {"mul.wide keeps the high half",
         "mov.u32 %r2, 0x80000000;\nmul.wide.u32 %rd3, %r2, %r1;\n", {0, 0x80000000, 0x100000000, 0x180000000}},
        {"64-bit div and sub", "cvt.u64.u32 %rd4, %r1;\nmov.u64 %rd5, 0x300000000;\nsub.u64 %rd5, %rd5, %rd4;\n"
                               "div.u64 %rd3, %rd5, 3;\n",
         {0x100000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"bfind finds the top bit, none gives all ones",
         "shl.b32 %r2, %r1, 3;\nbfind.u32 %r3, %r2;\ncvt.u64.u32 %rd3, %r3;\n", {0xFFFFFFFF, 3, 4, 4}},
        {"popc, not, and, xor, or",
         "not.b32 %r2, %r1;\nand.b32 %r2, %r2, 0xF0F0;\nxor.b32 %r2, %r2, %r1;\nor.b32 %r2, %r2, 0x10000;\n"
         "popc.b32 %r3, %r2;\ncvt.u64.u32 %rd3, %r3;\n",
         {9, 10, 10, 11}},
        {"setp, selp and a guarded branch",
         "setp.ge.u32 %p1, %r1, 2;\nselp.b32 %r3, 7, 9, %p1;\n@!%p1 bra SKIP;\nadd.u32 %r3, %r3, 100;\nSKIP:\n"
         "cvt.u64.u32 %rd3, %r3;\n",
         {9, 9, 107, 107}},
        {"a loop by a backward branch",
         "mov.u32 %r3, 0;\nmov.u32 %r4, 0;\nLOOP:\nsetp.gt.u32 %p1, %r4, %r1;\n@%p1 bra DONE;\nadd.u32 %r3, %r3, %r4;\n"
         "add.u32 %r4, %r4, 1;\nbra LOOP;\nDONE:\ncvt.u64.u32 %rd3, %r3;\n",
         {0, 1, 3, 6}},
        {"ballot and popc over a warp",
         "and.b32 %r2, %r1, 1;\nsetp.ne.u32 %p1, %r2, 0;\nvote.sync.ballot.b32 %r3, %p1, 0xffffffff;\n"
         "cvt.u64.u32 %rd3, %r3;\n",
         // threads 0..3 of a 32-thread block: odd lanes voted
         {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}},
        {"vote.any after lanes went different ways",
         "setp.eq.u32 %p1, %r1, 5;\n@%p1 bra ODD;\nbra MEET;\nODD:\nadd.u32 %r2, %r1, 1;\nMEET:\n"
         "vote.sync.any.pred %p2, %p1, 0xffffffff;\nselp.b32 %r3, 1, 0, %p2;\ncvt.u64.u32 %rd3, %r3;\n",
         {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const bool votes = std::string(c.body).find("vote") != std::string::npos;
        std::string body = std::string(c.body) + "st.global.u64 [%rd2], %rd3;\n";
        TinyRun run = run_tiny(tiny_kernel(body), votes ? 32 : 4);
        ASSERT_TRUE(run.ok) << c.name << ": " << run.error;
        run.out.resize(4);
        EXPECT_EQ(run.out, c.expected) << c.name;
    }
}

TEST(PtxInterpreter, SharedMemoryAndAtomicsSeeTheWholeBlockAfterTheBarrier)
{
    // Every thread adds its id to one shared word; after the barrier each
    // reads the sum. Without lock-step at the barrier some would read less.
    const std::string shared = ".shared .align 4 .b32 total[1];\n";
    const std::string body =
        "mov.u32 %r2, total;\nsetp.ne.u32 %p1, %r1, 0;\n@%p1 bra ADD;\nst.shared.u32 [%r2], 0;\nADD:\nbar.sync 0;\n"
        "atom.shared.add.u32 %r5, [%r2], %r1;\nbar.sync 0;\nld.shared.u32 %r3, [%r2];\ncvt.u64.u32 %rd3, %r3;\n"
        "st.global.u64 [%rd2], %rd3;\n";
    TinyRun run = run_tiny(tiny_kernel(body, shared), 64);
    ASSERT_TRUE(run.ok) << run.error;
    for (std::uint64_t v : run.out) EXPECT_EQ(v, 63u * 64 / 2);
    // 32 lanes of each warp on one address: 32 serialised steps a warp.
    EXPECT_EQ(run.count.atomic_steps, 64u);
}

TEST(PtxInterpreter, FaultsOfTheKernelStopIt)
{
    struct Bad {
        const char* name;
        std::string text;
        unsigned threads;
        const char* error;
    };
    const std::vector<Bad> cases = {
        {"an instruction it does not know", tiny_kernel("fma.rn.f32 %r2, %r1, %r1, %r1;\n"), 4, "does not know: fma"},
        {"a branch to no label", tiny_kernel("bra NOWHERE;\n"), 4, "no label: NOWHERE"},
        {"a read outside every allocation", tiny_kernel("ld.global.u32 %r2, [%rd1+0x100000];\n"), 4, "illegal address"},
        {"a vote some lanes skipped",
         tiny_kernel("setp.eq.u32 %p1, %r1, 3;\n@%p1 bra END;\nvote.sync.ballot.b32 %r3, %p1, 0xffffffff;\nEND:\n"), 32,
         "lane 3, which is not at this vote"},
        {"shared memory past its end",
         tiny_kernel("mov.u32 %r2, s;\nst.shared.u32 [%r2+8], 0;\n", ".shared .align 4 .b32 s[2];\n"), 4,
         "outside the block's shared memory"},
    };
    for (const Bad& c : cases) {
        TinyRun run = run_tiny(c.text, c.threads);
        EXPECT_FALSE(run.ok) << c.name;
        EXPECT_NE(run.error.find(c.error), std::string::npos) << c.name << ": " << run.error;
    }
}

// The program's kernels, as shipped, on an allocation at `base` of `words`.
class ShippedKernels : public ::testing::Test {
protected:
    static constexpr std::uint64_t base = 0x7f0000000000ull;
    static constexpr std::uint64_t counters = 0x100000;
    static constexpr std::uint64_t flags = 0x200000;

    // The allocation, the counters and a flag for each of 2^29 chunks.
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(std::uint64_t bytes)
    {
        return {{base, bytes}, {counters, verify_counter_count * 8}, {flags, 1ull << 31}};
    }

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(module.parse(std::string(memory_kernels_ptx, memory_kernels_ptx_size), error)) << error;
    }

    // Runs the verify kernel and checks its counts against the host's.
    void verify_and_compare(SparseMemory& memory, std::uint64_t first, std::uint64_t count, std::uint32_t mode,
                            std::uint32_t value, std::uint64_t chunk_words, unsigned grid, const char* what)
    {
        std::vector<std::uint64_t> expected(verify_counter_count, 0);
        std::map<std::uint64_t, bool> expected_flags;
        for (std::uint64_t w = first; w < first + count; ++w) {
            const std::uint32_t read = memory.word(base + w * 4);
            const std::uint32_t want = mode == 0 ? value : static_cast<std::uint32_t>(w);
            const std::uint32_t x = read ^ want;
            if (x == 0) continue;
            ++expected[0];
            for (unsigned b = 0; b < 32; ++b) {
                if ((x >> b & 1) == 0) continue;
                ++expected[(read >> b & 1) ? read_as_1_counter + b : read_as_0_counter + b];
            }
            expected_flags[w / chunk_words] = true;
        }
        std::uint64_t b = base, c = counters, f = flags;
        void* parameters[] = {&b, &first, &count, &mode, &value, &chunk_words, &c, &f};
        ptx::LaunchCount launch;
        std::string error;
        ASSERT_TRUE(module.run(verify_kernel_name, grid, 256, parameters, memory, launch, error)) << what << error;
        for (std::size_t i = 0; i < verify_counter_count; ++i)
            EXPECT_EQ(memory.u64(counters + 8 * i), expected[i]) << what << ": counter " << i;
        for (std::uint64_t chunk = first / chunk_words; chunk <= (first + count - 1) / chunk_words; ++chunk)
            EXPECT_EQ(memory.word(flags + 4 * chunk), expected_flags.count(chunk) ? 1u : 0u)
                << what << ": chunk " << chunk;
    }

    void fill(SparseMemory& memory, std::uint64_t first, std::uint64_t count, unsigned grid)
    {
        std::uint64_t b = base;
        void* parameters[] = {&b, &first, &count};
        ptx::LaunchCount launch;
        std::string error;
        ASSERT_TRUE(module.run(fill_kernel_name, grid, 256, parameters, memory, launch, error)) << error;
    }

    ptx::Module module;
};

TEST_F(ShippedKernels, VerifyCountsEveryWrongBitAsTheHostDoes)
{
    struct Layout {
        const char* what;
        std::uint64_t first, count, chunk_words;
        unsigned grid;
        bool garbage;  // every word wrong
    };
    // Odd counts and offsets, grids smaller and larger than the range, and
    // lanes that see more wrong words than a lane can count before its
    // warp adds them up (255).
    const std::vector<Layout> layouts = {
        {"one block, odd count", 3, 1001, 64, 1, false},
        {"grid stride of two blocks", 0, 4096, 1000, 2, false},
        {"more threads than words", 17, 100, 7, 4, false},
        {"garbage, 600 words a lane", 5, 256 * 600 + 13, 4096, 1, true},
    };
    for (const Layout& layout : layouts) {
        for (std::uint32_t mode : {0u, 1u}) {
            SparseMemory memory(ranges(1 << 20));
            SparseMemory* m = &memory;
            const std::uint32_t value = 0xAAAAAAAAu;
            // Right words, a few wrong ones, and a stretch of garbage.
            for (std::uint64_t w = layout.first; w < layout.first + layout.count; ++w) {
                std::uint32_t word = mode == 0 ? value : static_cast<std::uint32_t>(w);
                if (w % 97 == 5) word ^= 1u << (w % 32);
                if (layout.garbage ||
                    (w >= layout.first + layout.count / 2 && w < layout.first + layout.count / 2 + 40))
                    word = static_cast<std::uint32_t>(w * 0x9E3779B97F4A7C15ull >> 32);
                m->word(base + w * 4) = word;
            }
            verify_and_compare(memory, layout.first, layout.count, mode, value, layout.chunk_words, layout.grid,
                               layout.what);
        }
    }
}

TEST_F(ShippedKernels, IndicesPastTheFourAndSixteenGibMarks)
{
    // 2^30 words is the 4 GiB byte offset, 2^32 words the 16 GiB one, where
    // the address pattern wraps. The allocation is 20 GiB; only the pages
    // the kernels touch exist.
    for (std::uint64_t mark : {1ull << 30, 1ull << 32}) {
        SparseMemory memory(ranges(20ull << 30));
        const std::uint64_t first = mark - 300, count = 600;
        fill(memory, first, count, 1);
        EXPECT_EQ(memory.word(base + (mark - 1) * 4), static_cast<std::uint32_t>(mark - 1));
        EXPECT_EQ(memory.word(base + mark * 4), static_cast<std::uint32_t>(mark));
        EXPECT_EQ(memory.word(base + (mark + 1) * 4), static_cast<std::uint32_t>(mark + 1));
        memory.word(base + (mark + 7) * 4) ^= 0x10;  // one fault past the mark
        verify_and_compare(memory, first, count, 1, 0, 64, 1, mark == 1ull << 30 ? "4 GiB" : "16 GiB");
    }
}

}  // namespace
