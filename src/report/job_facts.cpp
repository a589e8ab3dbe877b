#include "report/job_facts.h"

#include "console/output_sink.h"

namespace {

struct JobField {
    const char* label;
    std::string JobFacts::*field;
};

const JobField job_fields[] = {
    {"Shop", &JobFacts::shop},           {"Shop address", &JobFacts::address},
    {"Shop contact", &JobFacts::contact}, {"Ticket", &JobFacts::ticket},
    {"Customer", &JobFacts::customer},   {"Technician", &JobFacts::technician},
    {"Notes", &JobFacts::notes},
};

}  // namespace

bool job_given(const JobFacts& job)
{
    for (const JobField& f : job_fields)
        if (!(job.*f.field).empty()) return true;
    return !job.logo_data_uri.empty();
}

JobFacts job_over(const JobFacts& base, const JobFacts& over)
{
    JobFacts job = base;
    for (const JobField& f : job_fields)
        if (!(over.*f.field).empty()) job.*f.field = over.*f.field;
    if (!over.logo_data_uri.empty()) job.logo_data_uri = over.logo_data_uri;
    return job;
}

std::vector<std::string> job_log_lines(const JobFacts& job)
{
    std::vector<std::string> lines;
    for (const JobField& f : job_fields)
        if (!(job.*f.field).empty()) lines.push_back(field_text(f.label, job.*f.field));
    return lines;
}
