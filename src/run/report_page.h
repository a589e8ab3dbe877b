// Where the printable page of a test run goes, and writing it there.
#pragma once

#include <string>

#include "console/output_sink.h"

// The page's path: `chosen` when the user named one (it is replaced), else
// beside the run log under the log's name with ".html", or "_2.html",
// "_3.html" ... when that name is taken, so that each run of a session keeps
// its page. Empty when there is no log and no chosen path.
std::string report_page_path(const std::string& chosen, const std::string& log_path);

// Writes the page; prints a clear line to `out` and returns false when it cannot.
bool write_report_page(const std::string& path, const std::string& html, OutputSink& out);
