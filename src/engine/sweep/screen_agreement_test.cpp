#include "engine/sweep/screen_agreement.h"

#include <gtest/gtest.h>

namespace {

// Three wrong words in chunks 1 and 4: bit 2 read as 1 in all three, bit 9
// read as 0 in one.
ScreenFindings sound_findings()
{
    ScreenFindings findings;
    findings.mismatches = 3;
    findings.read_as_1[2] = 3;
    findings.read_as_0[9] = 1;
    findings.flagged_chunks = {1, 4};
    return findings;
}

TEST(ScreenAgreement, CountsAndFlagsMustFitTogether)
{
    struct Case {
        const char* what;
        void (*spoil)(ScreenFindings&);
        const char* reason;
    };
    const Case cases[] = {
        {"sound", [](ScreenFindings&) {}, ""},
        {"counted, no chunk flagged", [](ScreenFindings& f) { f.flagged_chunks.clear(); },
         "the GPU counted 3 wrong words but flagged no chunk"},
        {"flagged, nothing counted",
         [](ScreenFindings& f) {
             f.mismatches = 0;
             f.read_as_1[2] = 0;
             f.read_as_0[9] = 0;
         },
         "the GPU flagged 2 chunks but counted no wrong word"},
        {"more flags than words", [](ScreenFindings& f) { f.flagged_chunks = {0, 1, 2, 4}; },
         "the GPU flagged 4 chunks for 3 wrong words"},
        {"flag past the buffer", [](ScreenFindings& f) { f.flagged_chunks = {1, 8}; },
         "the GPU flagged chunk 8 of 8"},
        {"flags out of order", [](ScreenFindings& f) { f.flagged_chunks = {4, 1}; },
         "the GPU flagged chunk 1 of 8"},
        {"a bit counted more often than words", [](ScreenFindings& f) { f.read_as_1[2] = 4; },
         "the GPU counted bit 2 wrong 4 times in 3 wrong words"},
        {"words without a wrong bit",
         [](ScreenFindings& f) {
             f.read_as_1[2] = 1;
             f.read_as_0[9] = 0;
         },
         "the GPU's per-bit counts (1 wrong bits) do not fit its 3 wrong words"},
    };
    for (const Case& c : cases) {
        ScreenFindings findings = sound_findings();
        c.spoil(findings);
        EXPECT_EQ(screen_disagreement(findings, 8), c.reason) << c.what;
    }
}

TEST(ScreenAgreement, HostRereadMustFindWhatTheScreenCounted)
{
    PassResult host;
    record_mismatch(host, 4096, 0x00000200u, 0x00000004u);  // bit 2 read 1, bit 9 read 0
    record_mismatch(host, 4100, 0x00000000u, 0x00000004u);
    record_mismatch(host, 16384, 0x00000000u, 0x00000004u);
    EXPECT_EQ(reread_disagreement(sound_findings(), host), "");

    ScreenFindings more = sound_findings();
    more.mismatches = 4;
    more.read_as_1[2] = 4;
    EXPECT_EQ(reread_disagreement(more, host), "the host found 3 wrong words in the flagged chunks, the GPU counted 4");

    ScreenFindings other_bit = sound_findings();
    other_bit.read_as_0[9] = 0;
    other_bit.read_as_0[10] = 1;
    EXPECT_EQ(reread_disagreement(other_bit, host),
              "bit 9: the host read it wrong as 1 0 and as 0 1 times, the GPU counted 0 and 0");
}

}  // namespace
