#include "report/gpu_list_report.h"

#include <nlohmann/json.hpp>

#include "console/product.h"

using json = nlohmann::ordered_json;

namespace {

json text_or_null(const std::string& text)
{
    return text.empty() ? json(nullptr) : json(text);
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its
// quotes doubled.
std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::string render_gpu_list_json(const GpuList& list)
{
    json gpus = json::array();
    for (const ListedGpu& gpu : list.gpus) {
        gpus.push_back({{"index", gpu.index},
                        {"bus_id", gpu.bus_id},
                        {"uuid", text_or_null(gpu.uuid)},
                        {"name", gpu.name},
                        {"api", gpu.api},
                        {"software", gpu.software},
                        {"total_bytes", gpu.total_bytes},
                        {"free_bytes", gpu.free_known ? json(gpu.free_bytes) : json(nullptr)},
                        {"drives_display", gpu.drives_display},
                        {"recommended", gpu.recommended}});
    }
    json report = json::object();
    report["schema"] = 1;
    report["program"] = {{"name", product_name}, {"version", product_version}};
    report["demo"] = list.demo;
    report["reason"] = text_or_null(list.reason);
    report["recommendation"] = text_or_null(list.recommendation);
    report["gpus"] = gpus;
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string render_gpu_list_csv(const GpuList& list)
{
    std::string text = "index,bus_id,uuid,name,total_bytes,free_bytes,drives_display,recommended\n";
    for (const ListedGpu& gpu : list.gpus) {
        text += std::to_string(gpu.index) + ',' + csv_field(gpu.bus_id) + ',' + csv_field(gpu.uuid) + ',' +
                csv_field(gpu.listed_name.empty() ? gpu.name : gpu.listed_name) + ',' + std::to_string(gpu.total_bytes) + ',' +
                (gpu.free_known ? std::to_string(gpu.free_bytes) : std::string()) + ',' + gpu.drives_display + ',' +
                (gpu.recommended ? "yes" : "no") + '\n';
    }
    return text;
}
