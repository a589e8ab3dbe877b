// How the faulty regions of a run are told: the text report's block, and
// the exact bytes the page names where the memory failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mismatch_analysis.h"

// "bit 20 stuck at 1, bits 3, 5 unstable": the data bits of `bits` by
// their classes in the run.
std::string region_bits_text(std::uint32_t bits, const std::vector<BitVerdict>& verdicts);

// The text report's block: a heading, two lines per region (the first
// few: its bytes and wrong words, then its bits and the patterns that found
// it), and how many more there are. Empty when the run found none.
std::vector<std::string> faulty_region_lines(const RegionList& regions, const std::vector<BitVerdict>& verdicts);

// "at bytes 0x100000-0x100FFF of the test buffer (4.00 KiB at 1.00 MiB)",
// or "in 2 regions of the test buffer: ..." naming the first few; empty
// when the run found none.
std::string region_bytes_text(const RegionList& regions);
