// The shop's logo, embedded in the page as a data URI so that the page
// fetches nothing: a PNG or an SVG image, and not a large one.
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t max_logo_bytes = 256 * 1024;

// `bytes` of the file `name` as a data URI; false with the reason when they
// are not a PNG or SVG image or exceed max_logo_bytes.
bool logo_data_uri(const std::string& name, const std::string& bytes, std::string& uri, std::string& error);

std::string base64(const std::string& bytes);
