// The one place where numbers, times and wide text become printable bytes.
#pragma once

#include <cstdint>
#include <string>

std::string format_text(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string format_bytes(std::uint64_t bytes);  // 1023 B, 1.50 KiB ... TiB
std::string format_rate(double bytes_per_second);  // 11.84 GiB/s, "--" when none
std::string format_duration(double seconds);       // 3.25 s, 42.0 s, 12 m 05 s
std::string format_hex32(std::uint32_t value);     // 0x0000ABCD
std::string format_hex64(std::uint64_t value);     // 0x0000000000ABCDEF

std::string local_timestamp_compact();  // 20260203-090705
std::string local_timestamp();          // 2026-02-03 09:07:05
std::string utc_timestamp_iso();        // 2026-02-03T08:07:05Z

std::string to_lower(const std::string& text);  // ASCII letters only
std::string trim(const std::string& text);      // blanks, tabs, CR, LF

// The text of a fixed-size buffer that a driver filled: up to its first NUL,
// never past its end.
std::string text_up_to_nul(const char* buffer, std::size_t size);

std::string to_ansi(const std::wstring& text);
std::string to_utf8(const std::wstring& text);
