// The device screen keeps its counters and chunk flags in device memory,
// which may be as faulty as the memory under test. Before its findings are
// trusted they must agree with themselves and with what the host finds in
// the chunks they flag; any disagreement is said in one line, and the pass
// is then verified on the host.
#pragma once

#include <cstdint>
#include <string>

#include "engine/device_screen.h"
#include "engine/sweep/sweep_result.h"

// Empty when the counts and flags fit together for a buffer of
// `chunk_count` chunks: wrong words were counted exactly when chunks were
// flagged, no more chunks flagged than wrong words, the flags inside the
// buffer and ascending, and the per-bit counts between one and 32 a word.
std::string screen_disagreement(const ScreenFindings& findings, std::uint64_t chunk_count);

// Empty when the host's reading of the flagged chunks (`host`, a pass that
// holds only those) found the wrong words and per-bit counts the screen
// counted.
std::string reread_disagreement(const ScreenFindings& findings, const PassResult& host);

// Counts what the GPU counted beyond what the host found in `host`, which
// read the same memory, into the pass: the words it counted more (at least
// one when only the bits differ) and the bits it counted wrong more often,
// as wrong words and per-bit counts that no address goes with. Nothing when
// the host found as much.
void add_screen_only(PassResult& pass, const ScreenFindings& findings, const PassResult& host,
                     const std::string& disagreement);
