#include "report/page_words.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "console/format.h"
#include "platform/time_source.h"

namespace {

bool digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "45 C" and "45 C)" but not "45 CUDA": a C that stands alone after a number.
void degree_signs(std::string& text)
{
    for (std::size_t at = text.find(" C"); at != std::string::npos; at = text.find(" C", at + 2)) {
        const bool after_number = at > 0 && digit(text[at - 1]);
        const bool alone = at + 2 == text.size() || !std::isalnum(static_cast<unsigned char>(text[at + 2]));
        if (after_number && alone) text.replace(at, 2, " \u00b0C");
    }
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(int year, int month, int day)
{
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long of_era = year - era * 400;
    const long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

void civil_from_days(long days, int& year, int& month, int& day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long of_era = days - era * 146097;
    const long of_cycle = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const long of_year = of_era - (365 * of_cycle + of_cycle / 4 - of_cycle / 100);
    const long shifted = (5 * of_year + 2) / 153;
    day = static_cast<int>(of_year - (153 * shifted + 2) / 5 + 1);
    month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    year = static_cast<int>(of_cycle + era * 400 + (month <= 2));
}

long minutes_of(const platform::LocalTime& t)
{
    return days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
}

}  // namespace

std::string page_words(const std::string& text)
{
    std::string out = text;
    replace_all(out, "  ->  ", " \u2192 ");
    replace_all(out, " -> ", " \u2192 ");
    replace_all(out, "  --  ", " \u2014 ");
    replace_all(out, " -- ", " \u2014 ");
    replace_all(out, " - ", " \u2013 ");
    degree_signs(out);
    return out;
}

std::string local_time_text(const std::string& iso_utc, int offset_minutes)
{
    platform::LocalTime t{};
    char zone = 0;
    if (iso_utc.size() != 20 ||
        std::sscanf(iso_utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                    &t.second, &zone) != 7 ||
        zone != 'Z')
        return iso_utc;
    const long local = minutes_of(t) + offset_minutes;
    const long day_minutes = ((local % 1440) + 1440) % 1440;
    int year = 0, month = 0, day = 0;
    civil_from_days((local - day_minutes) / 1440, year, month, day);
    const int offset = std::abs(offset_minutes);
    return format_text("%04d-%02d-%02d %02ld:%02ld (UTC%c%02d:%02d)", year, month, day, day_minutes / 60,
                       day_minutes % 60, offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

int local_utc_offset_minutes()
{
    // Read a second apart at worst; offsets are whole quarter hours.
    const long difference = minutes_of(platform::local_time()) - minutes_of(platform::utc_time());
    return static_cast<int>((difference + (difference >= 0 ? 7 : -7)) / 15 * 15);
}
