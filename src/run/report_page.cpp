#include "run/report_page.h"

#include "console/console.h"
#include "console/data_output.h"
#include "console/run_log.h"
#include "report/html_report.h"
#include "platform/files.h"

std::string report_page_path(const std::string& chosen, const std::string& log_path)
{
    if (!chosen.empty()) return chosen;
    if (log_path.empty()) return std::string();
    const std::string first = html_path_beside(log_path);
    const std::string stem = first.substr(0, first.size() - 5);
    for (int attempt = 1; attempt <= max_log_name_tries; ++attempt) {
        const std::string name = attempt == 1 ? first : stem + "_" + std::to_string(attempt) + ".html";
        std::FILE* file = nullptr;
        std::string error;
        switch (platform::create_new_file(name, platform::FileMode::Binary, file, error)) {
        case platform::NewFile::Created: platform::finish_file(file, error); return name;
        case platform::NewFile::NameTaken: continue;
        case platform::NewFile::Failed: return std::string();
        }
    }
    return std::string();
}

bool write_report_page(const std::string& path, const std::string& html, OutputSink& out)
{
    std::string error;
    if (write_report_data(path, html, error)) return true;
    out.error_line("  Could not write the report page: " + error);
    return false;
}
