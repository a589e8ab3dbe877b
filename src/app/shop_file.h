// The shop file: the repair shop's name, address line, contact line, logo
// and usual technician, for the header of every printable page. A small
// text file of "key = value" lines (docs/shop-file.md); "#" starts a
// comment line.
#pragma once

#include <string>

#include "report/job_facts.h"

constexpr const char* shop_file_name = "tamsic-shop.conf";

// What a shop file says; `logo_path` as written in it.
struct ShopSettings {
    JobFacts job;
    std::string logo_path;
};

// Reads every line it understands; false with the first line it does not
// ("line 3: 'colour' is not a shop setting").
bool parse_shop_settings(const std::string& text, ShopSettings& settings, std::string& error);

// The shop file beside the program, else in the user's settings folder
// (~/.config/tamsic/ or %APPDATA%\tamsic\); empty when there is none.
std::string find_shop_file();

// Reads the file at `path` and embeds its logo (named relative to the
// file's folder) into `job`. False with one line when something could not
// be used; what could be read is kept.
bool read_shop_file(const std::string& path, JobFacts& job, std::string& error);
