// The shop's parts of the page: its header with the job, the lines for
// signatures at the end, and the running header and footer of each printed
// page (CSS margin boxes, whose texts live in the style sheet).
#pragma once

#include <string>

#include "report/job_facts.h"

// The shop's name, address, contact and logo beside the job's ticket,
// customer, technician and when the card was tested.
std::string shop_header(const JobFacts& job, const std::string& tested_when);

// Blank lines for the technician's and the customer's signature and date.
std::string signature_block(const JobFacts& job);

struct RunningTexts {
    std::string device;
    std::string verdict;  // "PASS", "FAIL" ...
    std::string ticket;
    std::string program;  // "tamsic 1.4.0"
    bool simulated = false;
};

// The @page rules with the card, verdict and ticket at the top of every
// printed page and "Page x of y" at its foot.
std::string running_header_style(const RunningTexts& texts);

// `text` as a CSS string literal: every character that could end it or the
// style element is escaped.
std::string css_string(const std::string& text);
