// Faults the card signals: a failing call that the backend calls the
// hardware's ends the run as a failure that names where it happened.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console_capture.h"
#include "engine/mismatch_analysis.h"
#include "engine/test_support/simulated_backend.h"
#include "engine/sweep/sweep_engine.h"

namespace {

// 64-bit from the start, so offsets built from it, such as 4 * mib, have the type the backend
// calls take.
const std::uint64_t mib = 1ull << 20;

// Fails one operation, chosen by a test, and says whether that failure was
// the hardware's, as a GPU backend does from the driver's answer.
class SignallingBackend : public SimulatedMemoryBackend {
public:
    enum Op { Fill, Write, Read, Replicate };
    // Empty means that no operation fails. It is asked before the simulated memory is touched, and
    // no longer once it has answered true, so a predicate that counts calls stops counting at the
    // first failure.
    std::function<bool(Op, std::uint64_t offset)> fails_at;
    // Off, the failure still happens but hardware_signal() denies it, which is the case the
    // unsignalled test needs.
    bool signals = true;
    HardwareFaultKind kind = HardwareFaultKind::EccUncorrectable;

    bool fill(std::uint64_t offset, std::uint64_t words, std::uint32_t value, std::string& error) override
    {
        // The step comes first and && stops there on a failure, so a failed call leaves the
        // simulated memory as it was and the error text is the one step() wrote.
        return step(Fill, offset, error) && SimulatedMemoryBackend::fill(offset, words, value, error);
    }
    bool write(std::uint64_t offset, const void* data, std::uint64_t bytes, std::string& error) override
    {
        return step(Write, offset, error) && SimulatedMemoryBackend::write(offset, data, bytes, error);
    }
    bool read(std::uint64_t offset, void* out, std::uint64_t bytes, std::string& error) override
    {
        return step(Read, offset, error) && SimulatedMemoryBackend::read(offset, out, bytes, error);
    }
    bool replicate(std::string& error) override
    {
        // A replicate call has no offset of its own, so the predicate is given 0 and has to choose
        // by the operation.
        return step(Replicate, 0, error) && SimulatedMemoryBackend::replicate(error);
    }
    // False until some step has failed, and then signal is left untouched. After a failure the
    // answer stays the same however often it is asked, because the failed flag is not cleared.
    bool hardware_signal(HardwareSignal& signal) override
    {
        if (!failed || !signals)
            return false;
        signal.kind = kind;
        // The same call, code and text whatever operation failed. The cases rely on it: a failed
        // fill is also expected to report cuMemcpyDtoH and 214, which shows that the engine hands
        // on the backend's words and not its own.
        signal.call = "cuMemcpyDtoH";
        signal.code = 214;
        signal.text = "cuMemcpyDtoH failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
        return true;
    }

private:
    bool step(Op op, std::uint64_t offset, std::string& error)
    {
        // Sticky, as a broken context is: every later call fails too.
        failed = failed || (fails_at && fails_at(op, offset));
        if (failed)
            error = "cuMemcpyDtoH failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
        return !failed;
    }
    bool failed = false;
};

// Three patterns make passes 1, 2 and 3. The address pattern sits in the middle, so pass 2 goes
// through host writes while passes 1 and 3 use fills. In a buffer of 4 MiB the 1 MiB chunks start
// at 0, 1, 2 and 3 MiB.
SweepPlan two_pattern_plan(bool replicate)
{
    SweepPlan plan;
    plan.patterns = {core_patterns()[0], {"address-as-data", AddressAsData, 0, 0}, core_patterns()[1]};
    plan.sweeps = 1;
    plan.chunk_bytes = 1 * mib;
    plan.replicate_pass = replicate;
    return plan;
}

}  // namespace

TEST(HardwareFaults, ASignalledFailureEndsTheRunAsAFindingThatSaysWhere)
{
    using Op = SignallingBackend::Op;
    struct Case {
        const char* name;
        std::function<bool(Op, std::uint64_t)> fails_at;
        bool replicate;
        HardwareFaultKind kind;
        const char* stage;
        std::int32_t pass;
        // The range is half-open: the third chunk starts at 2 MiB and ends at 3 MiB, where the
        // fourth begins. Filling and device-side copying are expected to name the whole buffer, 0
        // to 4 MiB.
        std::uint64_t first, end;
        std::int32_t passes_done;
    };
    // Each row ties a failing call to the place the fault must name. In the fill row the counter
    // moves on fills alone, as && skips it for other operations; pass 2 writes instead of filling,
    // so the second fill belongs to pass 3, with two passes done. A chunk offset picks the read
    // and write rows, so their end is one chunk further on.
    const Case cases[] = {
        {"read of the third chunk", [](Op op, std::uint64_t at) { return op == Op::Read && at == 2 * mib; }, false,
         HardwareFaultKind::EccUncorrectable, "reading back", 1, 2 * mib, 3 * mib, 0},
        {"fill of the third pass", [n = 0](Op op, std::uint64_t) mutable { return op == Op::Fill && ++n == 2; },
         false, HardwareFaultKind::EccUncorrectable, "filling", 3, 0, 4 * mib, 2},
        {"address pattern written by the host",
         [](Op op, std::uint64_t at) { return op == Op::Write && at == 3 * mib; }, false,
         HardwareFaultKind::GpuLost, "writing", 2, 3 * mib, 4 * mib, 1},
        {"device-side copy", [](Op op, std::uint64_t) { return op == Op::Replicate; }, true,
         HardwareFaultKind::GpuLost, "copying on the device", 1, 0, 4 * mib, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend for each case, since its failure is sticky and would carry over into the
        // next one.
        SignallingBackend backend;
        std::string error;
        ASSERT_TRUE(backend.allocate(4 * mib, error));
        // Copies the function together with its counter, so the fill row starts from 0 and the
        // const table stays unchanged.
        backend.fails_at = c.fails_at;
        backend.kind = c.kind;
        SweepEngine engine(&backend, nullptr, {});
        const SweepResult result = engine.run_sweep(two_pattern_plan(c.replicate));

        EXPECT_EQ(verdict(result), Verdict::Fail);
        // A signalled fault must not be recorded as an error of the run too: the verdict is Fail
        // through the fault alone.
        EXPECT_EQ(result.error, "");
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.passes_done, c.passes_done);
        // ASSERT, not EXPECT, because the next line indexes the list. Exactly one entry is wanted
        // even though the backend would go on failing every later call.
        ASSERT_EQ(result.hardware_faults.size(), 1u);
        const HardwareFault& fault = result.hardware_faults[0];
        EXPECT_EQ(fault.kind, c.kind);
        EXPECT_EQ(fault.stage, c.stage);
        EXPECT_EQ(fault.pass, c.pass);
        EXPECT_TRUE(fault.has_offsets);
        EXPECT_EQ(fault.first, c.first);
        EXPECT_EQ(fault.end, c.end);
        EXPECT_TRUE(fault.has_code);
        EXPECT_EQ(fault.code, 214);
        EXPECT_EQ(fault.call, "cuMemcpyDtoH");
    }
}

// The same failure without the backend's word is the test's trouble, not
// the card's: an error, as before.
TEST(HardwareFaults, AnUnsignalledFailureStaysAnError)
{
    SignallingBackend backend;
    std::string error;
    ASSERT_TRUE(backend.allocate(4 * mib, error));
    // Fails from the first read on, after the fill of pass 1 has gone through.
    backend.fails_at = [](SignallingBackend::Op op, std::uint64_t) { return op == SignallingBackend::Read; };
    backend.signals = false;
    SweepEngine engine(&backend, nullptr, {});
    const SweepResult result = engine.run_sweep(two_pattern_plan(false));
    EXPECT_EQ(verdict(result), Verdict::Error);
    EXPECT_TRUE(result.hardware_faults.empty());
}

TEST(HardwareFaults, FailureLineNamesStagePassPatternAndOffsets)
{
    // The kind is left at its default, which the first expected line words as an uncorrectable ECC
    // error.
    HardwareFault fault;
    fault.stage = "reading back";
    fault.pass = 3;
    fault.pattern = "checkerboard";
    fault.has_offsets = true;
    // Offsets are expected as 16 hex digits, so 0x4000000 is printed as 0x0000000004000000.
    fault.first = 0x4000000;
    fault.end = 0x5000000;
    fault.text = "cuStreamSynchronize failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error encountered)";
    EXPECT_EQ(describe_hardware_fault(fault),
              "uncorrectable ECC error while reading back in pass 3 (checkerboard), offsets 0x0000000004000000 to "
              "0x0000000005000000: cuStreamSynchronize failed: CUDA_ERROR_ECC_UNCORRECTABLE (uncorrectable ECC error "
              "encountered)");
    // Stage, pass, pattern and offsets are still set from above, yet the expected line has none of
    // them: for this kind only the kind's words and the text count.
    fault.kind = HardwareFaultKind::CardEcc;
    fault.text = "a row remapping failed after the run";
    EXPECT_EQ(describe_hardware_fault(fault), "the card's own ECC found errors: a row remapping failed after the run");
}

// A finding about the card outranks a stop or an error of the run.
TEST(HardwareFaults, AFaultMakesEveryOtherwiseEndedRunAFailure)
{
    // The three endings are 0 for completed, 1 for aborted and 2 for an error text. Without the
    // fault each would have a verdict of its own; with it, all must be Fail.
    for (int ending = 0; ending < 3; ++ending) {
        SweepResult result;
        result.completed = ending == 0;
        result.aborted = ending == 1;
        result.error = ending == 2 ? "cuMemFree failed" : "";
        result.hardware_faults.push_back(HardwareFault());
        EXPECT_FALSE(passed(result));
        EXPECT_EQ(verdict(result), Verdict::Fail) << ending;
    }
}
