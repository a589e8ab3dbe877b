#include "report/runs_report.h"

#include <nlohmann/json.hpp>

#include "console/product.h"

using json = nlohmann::ordered_json;

std::string render_runs_report(const RunsFacts& facts, const std::vector<std::string>& card_reports)
{
    json report = json::object();
    report["schema"] = runs_report_schema;
    report["program"] = {{"name", product_name}, {"version", product_version}};
    report["started"] = facts.started;
    report["demo"] = facts.demo;
    report["log"] = facts.log_path.empty() ? json(nullptr) : json(facts.log_path);
    report["verdict"] = facts.verdict;
    json runs = json::array();
    // Each card's document was made by this program: it parses.
    for (const std::string& card : card_reports) runs.push_back(json::parse(card, nullptr, false));
    report["runs"] = std::move(runs);
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
