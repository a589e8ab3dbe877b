// Who the test was done for and by: the shop's header of the printable
// page, the JSON report's "job" object and the log's job lines. Every
// field may be empty; a page without any shows no shop header.
#pragma once

#include <string>
#include <vector>

struct JobFacts {
    std::string shop;        // the shop's name
    std::string address;     // one line under the name
    std::string contact;     // phone, mail or web address, one line
    std::string ticket;      // the shop's ticket or job number
    std::string customer;
    std::string technician;
    std::string notes;
    std::string logo_data_uri;  // "data:image/png;base64,..." or empty
};

bool job_given(const JobFacts& job);

// `over`'s fields where they are given, `base`'s elsewhere: the command
// line's options over the shop file.
JobFacts job_over(const JobFacts& base, const JobFacts& over);

// The job's lines for the run log, "  Ticket ....... 4711" and so on; none
// for an empty job.
std::vector<std::string> job_log_lines(const JobFacts& job);
