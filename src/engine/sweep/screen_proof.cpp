#include "engine/sweep/screen_proof.h"

#include <algorithm>
#include <vector>

#include "console/format.h"

namespace {

const std::uint64_t random_sites = 4;
const std::uint64_t window_words = 64;  // each side of a site, for the fill kernel
// A flagged chunk in which the host sees nothing is a phantom only when the
// screen flags it every time and the host never sees a fault there: a bit
// that fails on some reads only must not count against the kernel.
const int phantom_tries = 3;
// A block of wrong words wider than a verify shader's round (at most 64 KiB
// here): every invocation and every lane of a subgroup reads some of it, so
// a count that leaves lanes out comes up short.
const std::uint64_t block_bytes = 128 * 1024;

std::uint64_t splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Two bits per planted word, a different pair at each site, so that every
// site tests other data bits.
std::uint32_t planted_mask(std::size_t site)
{
    return (1u << (site * 7 % 32)) | (1u << ((site * 13 + 5) % 32));
}

// Where the block of wrong words goes: the middle of the allocation, in
// whole words; empty for an allocation too small to hold it four times.
ByteRange proof_block(std::uint64_t size)
{
    if (size / 4 < block_bytes) return {};
    return {size / 2 / 4096 * 4096, block_bytes};
}

// What the host reads in `words` at `offset` against the pattern, as a
// screen would count it.
void count_wrong(const TestPattern& pattern, std::uint64_t offset, const std::vector<std::uint32_t>& words,
                 ScreenFindings& counts)
{
    for (std::size_t j = 0; j < words.size(); ++j) {
        const std::uint32_t read = words[j];
        const std::uint32_t wrong = read ^ expected_word(pattern, offset + 4 * j);
        if (wrong == 0) continue;
        ++counts.mismatches;
        for (int bit = 0; bit < 32; ++bit)
            if ((wrong >> bit) & 1u) ++((read >> bit) & 1u ? counts.read_as_1 : counts.read_as_0)[bit];
    }
}

bool same_counts(const ScreenFindings& a, const ScreenFindings& b)
{
    return a.mismatches == b.mismatches && a.read_as_1 == b.read_as_1 && a.read_as_0 == b.read_as_0;
}

struct Proof {
    MemoryBackend& backend;
    DeviceScreen& screen;
    const TestPattern& pattern;
    std::uint64_t chunk;
    const std::atomic<bool>* stop_flag;
    std::string& reason;
    std::string& error;

    bool stopped() const { return stop_flag != nullptr && stop_flag->load(); }

    bool read_word(std::uint64_t offset, std::uint32_t& word) { return backend.read(offset, &word, 4, error); }
    bool write_word(std::uint64_t offset, std::uint32_t word) { return backend.write(offset, &word, 4, error); }

    // False when the backend failed; a screen failure is a reason instead.
    bool screen_ok(bool done, std::string& screen_error)
    {
        if (!done && reason.empty()) reason = "a GPU kernel failed: " + screen_error;
        return done;
    }

    // The fill kernel writes each word of a window around every site as the
    // host writes it; the window holds the pattern again afterwards.
    bool check_fill(const std::vector<std::uint64_t>& sites)
    {
        const std::uint64_t words = backend.size() / 4;
        std::vector<std::uint32_t> device(2 * window_words + 1), host(device.size());
        for (std::uint64_t site : sites) {
            if (stopped()) return true;
            const std::uint64_t first = std::max<std::uint64_t>(site / 4, window_words) - window_words;
            const std::uint64_t count = std::min<std::uint64_t>(words - first, device.size());
            std::string screen_error;
            const bool filled = screen.fill_word_indices(first * 4, count * 4, screen_error);
            // Noted first: a kernel that failed on the device may leave the
            // backend failing too.
            screen_ok(filled, screen_error);
            if (filled && !backend.read(first * 4, device.data(), count * 4, error)) return false;
            // The host's own fill of the window, which also undoes whatever a
            // failed kernel left there.
            for (std::uint64_t j = 0; j < count; ++j) host[j] = static_cast<std::uint32_t>(first + j);
            if (!backend.write(first * 4, host.data(), count * 4, error) ||
                !backend.read(first * 4, host.data(), count * 4, error))
                return false;
            if (pattern.kind != AddressAsData && !backend.fill(first * 4, count, pattern.value, error)) return false;
            if (!filled) return true;
            for (std::uint64_t j = 0; j < count && reason.empty(); ++j) {
                if (device[j] != host[j])
                    reason = "the GPU fill kernel wrote " + format_hex32(device[j]) + " at offset " +
                             format_hex64((first + j) * 4) + " where the host wrote " + format_hex32(host[j]);
            }
            if (!reason.empty()) return true;
        }
        return true;
    }

    // Every planted word's chunk is flagged, and every flagged chunk holds
    // a wrong word that the host sees too.
    bool check_whole_screen(const std::vector<std::uint64_t>& sites)
    {
        std::string screen_error;
        ScreenFindings findings;
        if (!screen_ok(screen.clear(screen_error) && screen.screen(0, backend.size() / 4 * 4, pattern, screen_error) &&
                           screen.collect(findings, screen_error),
                       screen_error))
            return true;
        for (std::uint64_t site : sites) {
            if (!std::binary_search(findings.flagged_chunks.begin(), findings.flagged_chunks.end(), site / chunk)) {
                reason = "the GPU verify kernel missed a planted fault at offset " + format_hex64(site);
                return true;
            }
        }
        for (std::uint64_t index : findings.flagged_chunks) {
            if (stopped()) return true;
            bool phantom = false;
            if (!check_flagged_chunk(index * chunk, phantom)) return false;
            if (phantom) {
                reason = "the GPU verify kernel reported a fault that the host did not find, in the chunk at offset " +
                         format_hex64(index * chunk);
                return true;
            }
            if (!reason.empty()) return true;
        }
        return check_whole_counts(findings);
    }

    // The whole screen counts, bit by bit, what the host reads in the
    // flagged chunks (the planted words, and any the memory got wrong).
    // A flaky bit may read differently each time: it is screened again.
    bool check_whole_counts(ScreenFindings findings)
    {
        for (int attempt = 0;; ++attempt) {
            ScreenFindings host;
            for (std::uint64_t index : findings.flagged_chunks) {
                const std::uint64_t offset = index * chunk;
                const std::uint64_t bytes = std::min(chunk, backend.size() - offset);
                std::vector<std::uint32_t> words(static_cast<std::size_t>(bytes / 4));
                if (!backend.read(offset, words.data(), words.size() * 4, error)) return false;
                count_wrong(pattern, offset, words, host);
            }
            if (same_counts(findings, host)) return true;
            if (attempt + 1 == phantom_tries || stopped()) {
                reason = "the GPU verify kernel counted " + std::to_string(findings.mismatches) +
                         " wrong words over the allocation where the host read " + std::to_string(host.mismatches);
                return true;
            }
            std::string screen_error;
            if (!screen_ok(screen.clear(screen_error) &&
                               screen.screen(0, backend.size() / 4 * 4, pattern, screen_error) &&
                               screen.collect(findings, screen_error),
                           screen_error))
                return true;
        }
    }

    bool check_flagged_chunk(std::uint64_t offset, bool& phantom)
    {
        const std::uint64_t count = offset < backend.size() ? std::min(chunk, backend.size() - offset) / 4 : 0;
        std::vector<std::uint32_t> words(static_cast<std::size_t>(count));
        for (int attempt = 0; attempt < phantom_tries; ++attempt) {
            if (count > 0 && !backend.read(offset, words.data(), count * 4, error)) return false;
            for (std::uint64_t j = 0; j < count; ++j)
                if (words[j] != expected_word(pattern, offset + 4 * j)) return true;
        }
        phantom = true;
        for (int attempt = 0; attempt < phantom_tries && phantom && count > 0; ++attempt) {
            std::string screen_error;
            ScreenFindings findings;
            if (!screen_ok(screen.clear(screen_error) && screen.screen(offset, count * 4, pattern, screen_error) &&
                               screen.collect(findings, screen_error),
                           screen_error))
                return true;
            phantom = findings.mismatches > 0;
        }
        return true;
    }

    // A screen of the planted word alone reports exactly what the host reads there.
    bool check_site(std::uint64_t site)
    {
        std::uint32_t read = 0;
        if (!read_word(site, read)) return false;
        const std::uint32_t expected = expected_word(pattern, site);
        std::string screen_error;
        ScreenFindings findings;
        if (!screen_ok(screen.clear(screen_error) && screen.screen(site, 4, pattern, screen_error) &&
                           screen.collect(findings, screen_error),
                       screen_error))
            return true;
        ScreenFindings truth;
        const std::uint32_t x = expected ^ read;
        truth.mismatches = x != 0 ? 1 : 0;
        for (int bit = 0; bit < 32; ++bit) {
            if ((x >> bit) & 1u) ++((read >> bit) & 1u ? truth.read_as_1 : truth.read_as_0)[bit];
        }
        if (x != 0) truth.flagged_chunks.push_back(site / chunk);
        if (findings.mismatches != truth.mismatches || findings.read_as_1 != truth.read_as_1 ||
            findings.read_as_0 != truth.read_as_0 || findings.flagged_chunks != truth.flagged_chunks) {
            reason = "the GPU verify kernel misreported the planted word at offset " + format_hex64(site) +
                     " (expected " + format_hex32(expected) + ", read " + format_hex32(read) + ")";
        }
        return true;
    }

    // The block's words, each wrong in two bits (other bits from word to
    // word), or as the pattern has them.
    bool write_block(const ByteRange& block, bool wrong, std::string* failure = nullptr)
    {
        std::vector<std::uint32_t> words(static_cast<std::size_t>(block.bytes / 4));
        for (std::size_t j = 0; j < words.size(); ++j)
            words[j] = expected_word(pattern, block.offset + 4 * j) ^ (wrong ? planted_mask(j) : 0u);
        return words.empty() || backend.write(block.offset, words.data(), block.bytes, failure ? *failure : error);
    }

    static std::vector<std::uint64_t> with(std::vector<std::uint64_t> sites, std::uint64_t offset)
    {
        sites.insert(std::upper_bound(sites.begin(), sites.end(), offset), offset);
        return sites;
    }

    bool run()
    {
        const std::vector<std::uint64_t> sites = proof_offsets(backend.size(), backend.size());
        std::string screen_error;
        if (!screen_ok(screen.prepare(chunk, screen_error), screen_error)) return true;
        if (!check_fill(sites)) return false;
        if (!reason.empty()) return true;

        bool backend_ok = true;
        std::size_t planted = 0;
        for (; planted < sites.size() && backend_ok; ++planted) {
            const std::uint64_t site = sites[planted];
            backend_ok = write_word(site, expected_word(pattern, site) ^ planted_mask(planted));
        }
        const ByteRange block = proof_block(backend.size());
        if (backend_ok) backend_ok = write_block(block, true);
        if (backend_ok) backend_ok = check_whole_screen(block.bytes > 0 ? with(sites, block.offset) : sites);
        for (std::size_t i = 0; i < planted && backend_ok && reason.empty(); ++i) backend_ok = check_site(sites[i]);

        // The planted words are restored whatever was found.
        std::string restore_error;
        if (!write_block(block, false, &restore_error) && backend_ok) {
            error = restore_error;
            backend_ok = false;
        }
        for (std::size_t i = 0; i < planted; ++i) {
            const std::uint32_t word = expected_word(pattern, sites[i]);
            if (!backend.write(sites[i], &word, 4, restore_error) && backend_ok) {
                error = restore_error;
                backend_ok = false;
            }
        }
        return backend_ok;
    }
};

}  // namespace

std::vector<std::uint64_t> proof_offsets(std::uint64_t size, std::uint64_t seed)
{
    std::vector<std::uint64_t> sites;
    const std::uint64_t words = size / 4;
    if (words == 0) return sites;
    sites.push_back(0);
    sites.push_back((words - 1) * 4);
    for (std::uint64_t boundary : {4ull << 30, 16ull << 30}) {
        if (boundary / 4 < words) {
            sites.push_back(boundary - 4);
            sites.push_back(boundary);
        }
    }
    std::uint64_t state = seed;
    for (std::uint64_t i = 0; i < random_sites; ++i) sites.push_back(splitmix64(state) % words * 4);
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    return sites;
}

std::uint32_t expected_word(const TestPattern& pattern, std::uint64_t offset)
{
    return pattern.kind == AddressAsData ? static_cast<std::uint32_t>(offset / 4) : pattern.value;
}

bool prove_screen(MemoryBackend& backend, DeviceScreen& screen, const TestPattern& pattern,
                  const std::atomic<bool>* stop_flag, std::string& reason, std::string& error)
{
    reason.clear();
    Proof proof{backend, screen, pattern, proof_chunk_bytes, stop_flag, reason, error};
    return proof.run();
}
