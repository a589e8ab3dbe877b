// The page's findings: what the card signalled, the data-line analysis
// with its chart and bit list, the error map, the first mismatches and the
// XOR masks, in the text report's words.
#pragma once

#include <cstdint>
#include <string>

#include "engine/mismatch_analysis.h"

// More unstable bits than this are told in one line, the list folded below.
constexpr std::size_t bit_list_fold = 8;

std::string findings_sections(const SweepResult& result, const ResultAnalysis& analysis, std::uint64_t buffer_bytes);
