#include "engine/sweep/screen_agreement.h"

#include <algorithm>

#include "console/format.h"

namespace {

unsigned long long wide(std::uint64_t n)
{
    return static_cast<unsigned long long>(n);
}

// Per data bit, how often the host read it wrong as 1 and as 0.
struct HostBitCounts {
    std::uint64_t read_1[32] = {};
    std::uint64_t read_0[32] = {};

    explicit HostBitCounts(const PassResult& host)
    {
        for (const BitCount& count : host.bit_counts) {
            if (count.bit < 32)
                (count.value == 1 ? read_1 : read_0)[count.bit] += count.count;
        }
    }
};

std::uint64_t beyond(std::uint64_t counted, std::uint64_t found)
{
    return counted > found ? counted - found : 0;
}

}  // namespace

std::string screen_disagreement(const ScreenFindings& findings, std::uint64_t chunk_count)
{
    const std::uint64_t wrong = findings.mismatches;
    const std::uint64_t flagged = findings.flagged_chunks.size();
    if (wrong > 0 && flagged == 0)
        return format_text("the GPU counted %llu wrong words but flagged no chunk", wide(wrong));
    if (wrong == 0 && flagged > 0)
        return format_text("the GPU flagged %llu chunks but counted no wrong word", wide(flagged));
    if (flagged > wrong)
        return format_text("the GPU flagged %llu chunks for %llu wrong words", wide(flagged), wide(wrong));
    for (std::size_t i = 0; i < findings.flagged_chunks.size(); ++i) {
        const std::uint64_t chunk = findings.flagged_chunks[i];
        if (chunk >= chunk_count || (i > 0 && chunk <= findings.flagged_chunks[i - 1]))
            return format_text("the GPU flagged chunk %llu of %llu", wide(chunk), wide(chunk_count));
    }
    std::uint64_t bit_events = 0;
    for (std::size_t bit = 0; bit < 32; ++bit) {
        const std::uint64_t events = findings.read_as_1[bit] + findings.read_as_0[bit];
        if (events > wrong)
            return format_text("the GPU counted bit %d wrong %llu times in %llu wrong words", static_cast<int>(bit),
                               wide(events), wide(wrong));
        bit_events += events;
    }
    if (bit_events < wrong || bit_events > 32 * wrong)
        return format_text("the GPU's per-bit counts (%llu wrong bits) do not fit its %llu wrong words",
                           wide(bit_events), wide(wrong));
    return "";
}

std::string reread_disagreement(const ScreenFindings& findings, const PassResult& host)
{
    if (host.mismatches != findings.mismatches)
        return format_text("the host found %llu wrong words in the flagged chunks, the GPU counted %llu",
                           wide(host.mismatches), wide(findings.mismatches));
    const HostBitCounts counts(host);
    for (std::size_t bit = 0; bit < 32; ++bit) {
        if (counts.read_1[bit] != findings.read_as_1[bit] || counts.read_0[bit] != findings.read_as_0[bit])
            return format_text("bit %d: the host read it wrong as 1 %llu and as 0 %llu times, the GPU counted %llu "
                               "and %llu",
                               static_cast<int>(bit), wide(counts.read_1[bit]), wide(counts.read_0[bit]),
                               wide(findings.read_as_1[bit]), wide(findings.read_as_0[bit]));
    }
    return "";
}

void add_screen_only(PassResult& pass, const ScreenFindings& findings, const PassResult& host,
                     const std::string& disagreement)
{
    const HostBitCounts counts(host);
    std::vector<BitCount> extras;
    ScreenOnlyFindings only;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        for (const BitCount extra : {BitCount{bit, 1, beyond(findings.read_as_1[bit], counts.read_1[bit])},
                                     BitCount{bit, 0, beyond(findings.read_as_0[bit], counts.read_0[bit])}}) {
            if (extra.count == 0)
                continue;
            extras.push_back(extra);
            only.bits |= 1u << bit;
        }
    }
    only.mismatches = std::max<std::uint64_t>(beyond(findings.mismatches, host.mismatches), only.bits != 0 ? 1 : 0);
    if (only.mismatches == 0)
        return;
    only.disagreement = disagreement;
    for (const BitCount& extra : extras) {
        auto held = std::find_if(pass.bit_counts.begin(), pass.bit_counts.end(), [&](const BitCount& c) {
            return c.bit == extra.bit && c.value == extra.value;
        });
        if (held != pass.bit_counts.end())
            held->count += extra.count;
        else
            pass.bit_counts.push_back(extra);
    }
    pass.mismatches += only.mismatches;
    pass.screen_only = only;
}
