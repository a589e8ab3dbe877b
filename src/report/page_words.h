// The page's typography: the console keeps ASCII ("->", " C", "--"); the
// page shows real arrows, degree signs and dashes. Only for this program's
// own words: a name from the driver is shown as it came.
#pragma once

#include <string>

// "40 C -> 63 C" becomes "40 °C → 63 °C", " -- " an em dash and " - " an
// en dash.
std::string page_words(const std::string& text);

// "2026-02-03T08:07:05Z" as local time with its offset from UTC,
// "2026-02-03 09:07 (UTC+01:00)"; `offset_minutes` east of UTC. The text
// itself when it is not such a time.
std::string local_time_text(const std::string& iso_utc, int offset_minutes);

// This machine's offset from UTC now, in minutes east.
int local_utc_offset_minutes();
