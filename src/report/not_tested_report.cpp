#include "report/not_tested_report.h"

#include <nlohmann/json.hpp>

#include "console/product.h"

using json = nlohmann::ordered_json;

std::string render_not_tested_report(const NotTestedFacts& facts)
{
    json report = json::object();
    report["schema"] = 1;
    report["program"] = {{"name", product_name}, {"version", product_version}};
    report["started"] = facts.started;
    report["demo"] = facts.demo;
    report["log"] = facts.log_path.empty() ? json(nullptr) : json(facts.log_path);
    report["verdict"] = "NOT_TESTED";
    report["reason"] = facts.reason;
    report["message"] = facts.message;
    report["gpu"] = facts.has_gpu ? json{{"index", facts.gpu_index},
                                         {"name", facts.gpu_name},
                                         {"bus_id", facts.gpu_bus_id},
                                         {"total_bytes", facts.gpu_total_bytes},
                                         {"drives_display", facts.drives_display}}
                                  : json(nullptr);
    if (facts.has_settings) {
        // Nothing was locked, so the tested size is 0.
        report["settings"] = {{"profile", facts.profile_name},
                              {"percent", facts.percent},
                              {"tested_bytes", 0},
                              {"minutes", facts.minutes > 0 ? json(facts.minutes) : json(nullptr)}};
    }
    // Names from the driver or the command line may hold bytes that are not UTF-8.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
