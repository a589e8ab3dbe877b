#include "run/metrics_file.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "console/console.h"
#include "platform/host_name.h"
#include "report/prometheus_metrics.h"
#include "run/record_file.h"

namespace {

// Cards tested at once finish on their own threads, in any order.
std::mutex cards_lock;
std::vector<CardMetrics> remembered_cards;

}  // namespace

double unix_time_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void remember_card_metrics(const CardMetrics& card)
{
    const std::lock_guard<std::mutex> hold(cards_lock);
    remembered_cards.push_back(card);
}

void write_metrics_file(const std::string& path)
{
    std::vector<CardMetrics> cards;
    {
        const std::lock_guard<std::mutex> hold(cards_lock);
        cards = remembered_cards;
    }
    // In index order, as the reports are shown; a run that chose no card first.
    std::stable_sort(cards.begin(), cards.end(), [](const CardMetrics& a, const CardMetrics& b) {
        return (a.gpu.empty() ? -1 : std::atoi(a.gpu.c_str())) < (b.gpu.empty() ? -1 : std::atoi(b.gpu.c_str()));
    });
    if (write_record_file(path, render_prometheus_metrics(cards, platform::host_name()), "metrics file"))
        print_field("Metrics file", path);
}
