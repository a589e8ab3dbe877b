/*
 * Turns numbers, times and wide strings into text for the console and the log. The number and time
 * functions choose a unit or a shape and leave the printing to format_text, which copes with
 * results of any length. Rates go through format_bytes, so both share the same units and rounding.
 * The remaining helpers work on bytes and do not depend on the locale, or pass wide text to the
 * platform layer.
 */
#include "console/format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/time_source.h"
#include "platform/text_conversion.h"

std::string format_text(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up `args`, so the second pass for long results needs its own copy,
    // taken beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string result;
    // The length excludes the NUL: 1023 still fits the buffer, 1024 takes the second pass. A
    // negative length, meaning a formatting error, yields an empty string.
    if (length > 0 && length < static_cast<int>(sizeof buffer)) {
        result.assign(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        result.assign(large.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return result;
}

std::string format_bytes(std::uint64_t bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    if (value < 1024.0) return format_text("%llu B", static_cast<unsigned long long>(bytes));
    int unit = 0;
    // 1536 becomes 1.5 after one step and prints as "1.50 KiB". The limit of 4 keeps the index
    // inside `units`, so larger values simply grow in TiB.
    while (value >= 1024.0 && unit < 4) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    return format_text("%.2f %s", value, units[unit]);
}

std::string format_rate(double bytes_per_second)
{
    // Written as a negation so that NaN, for which every comparison is false, also gives "--".
    if (!(bytes_per_second > 0.0)) return "--";
    // Beyond 2^64 the cast is undefined; no real rate comes near it.
    const double clamped = bytes_per_second < 1.8e19 ? bytes_per_second : 1.8e19;
    return format_bytes(static_cast<std::uint64_t>(clamped)) + "/s";
}

std::string format_duration(double seconds)
{
    if (!(seconds > 0.0)) seconds = 0.0;
    // The shape is chosen before rounding, so 9.996 still prints here, as "10.00 s".
    if (seconds < 10.0) return format_text("%.2f s", seconds);
    if (seconds < 60.0) return format_text("%.1f s", seconds);
    // Rounding comes before the split: 119.6 becomes 120 and prints "2 m 00 s", where rounding the
    // seconds alone could show 60.
    const long long whole = std::llround(seconds);
    return format_text("%lld m %02lld s", whole / 60, whole % 60);
}

std::string format_hex32(std::uint32_t value)
{
    return format_text("0x%08X", static_cast<unsigned>(value));
}

std::string format_hex64(std::uint64_t value)
{
    return format_text("0x%016llX", static_cast<unsigned long long>(value));
}

std::string local_timestamp_compact()
{
    const platform::LocalTime t = platform::local_time();
    return format_text("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string local_timestamp()
{
    const platform::LocalTime t = platform::local_time();
    return format_text("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string utc_timestamp_iso()
{
    const platform::LocalTime t = platform::utc_time();
    return format_text("%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string to_lower(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string trim(const std::string& text)
{
    static const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    // Text of blanks only must leave here, as substr throws when its start is npos.
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string text_up_to_nul(const char* buffer, std::size_t size)
{
    // The size is tested before the byte is read, so a buffer without a NUL is not overrun.
    std::size_t length = 0;
    while (length < size && buffer[length] != '\0') ++length;
    return std::string(buffer, length);
}

std::string to_ansi(const std::wstring& text)
{
    return platform::wide_to_narrow(text, platform::NarrowEncoding::Ansi);
}

std::string to_utf8(const std::wstring& text)
{
    return platform::wide_to_narrow(text, platform::NarrowEncoding::Utf8);
}
