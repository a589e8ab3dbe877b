#include "console/outside_text.h"

#include <cstdint>

#include "console/format.h"

namespace {

// The length of the valid UTF-8 sequence at `at` and its code point, or 0
// when the bytes there are not one (overlong forms and surrogates are not).
std::size_t utf8_sequence(const std::string& text, std::size_t at, std::uint32_t& code)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool is_control(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string outside_text(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, at, code);
        if (length == 0 || is_control(code)) {
            clean += outside_replacement;
            at += length == 0 ? 1 : length;
        } else {
            clean.append(text, at, length);
            at += length;
        }
    }
    return clean;
}

std::string driver_text(const char* buffer, std::size_t size)
{
    return outside_text(text_up_to_nul(buffer, size));
}

std::string not_a_result_line(const std::string& text)
{
    return text.compare(0, std::char_traits<char>::length(result_line_mark), result_line_mark) == 0 ? " " + text
                                                                                                     : text;
}
