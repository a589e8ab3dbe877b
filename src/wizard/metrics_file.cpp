#include "wizard/metrics_file.h"

#include <chrono>
#include <vector>

#include "console/console.h"
#include "console/file_output.h"
#include "engine/prometheus_metrics.h"

namespace {

std::vector<CardMetrics>& remembered_cards()
{
    static std::vector<CardMetrics> cards;
    return cards;
}

}  // namespace

double unix_time_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void remember_card_metrics(const CardMetrics& card)
{
    remembered_cards().push_back(card);
}

void write_metrics_file(const std::string& path)
{
    std::string error;
    if (write_file_atomically(path, render_prometheus_metrics(remembered_cards()), error))
        print_field("Metrics file", path);
    else
        print_error_line("  Could not write the metrics file: " + error);
}
