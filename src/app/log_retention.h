// --keep-logs <days>: a bench's run logs and report pages are kept so many
// days; older ones are removed from the run's log folder when a run starts.
// Only what the program names so is touched: plain files called
// tamsic_<yyyymmdd-hhmmss>[_<suffix>].log or .html, in that folder itself.
#pragma once

#include <string>
#include <vector>

#include "platform/folder_listing.h"

// The most days --keep-logs takes (ten years).
constexpr int max_keep_log_days = 3650;

// True for a name the program gives a run log or page: the time stamp, an
// optional suffix (a second run's "_2", a card's "_0000-41-00.0"), then
// ".log" or ".html".
bool is_run_file_name(const std::string& name);

// The names among `entries` that are run files last written more than
// `days` days before `now` (Unix seconds).
std::vector<std::string> expired_run_files(const std::vector<platform::FolderEntry>& entries, int days, double now);

// Removes the expired run files from the folder of `log_path` (the log of
// this run, which is never one of them); each removal and each failure is
// told in the log. Does nothing without a log.
void remove_expired_run_files(const std::string& log_path, int days);
