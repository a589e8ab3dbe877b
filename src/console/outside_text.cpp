#include "console/outside_text.h"

#include <cstdint>

#include "console/format.h"

namespace {

// The bytes at `at`: a valid UTF-8 sequence (true, its length and code
// point), or the longest start of one that is cut short or broken (false,
// at least one byte), which one U+FFFD replaces as decoders commonly do.
// The second byte's range rules out overlong forms, surrogates and code
// points beyond U+10FFFF.
bool utf8_sequence(const std::string& text, std::size_t at, std::size_t& length, std::uint32_t& code)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    length = 1;
    code = lead;
    if (lead < 0x80) return true;
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3, code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4, code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (; length < needed; ++length, low = 0x80, high = 0xBF) {
        if (at + length >= text.size()) return false;
        const unsigned char next = static_cast<unsigned char>(text[at + length]);
        if (next < low || next > high) return false;
        code = (code << 6) | (next & 0x3F);
    }
    return true;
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
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (utf8_sequence(text, at, length, code) && !is_control(code)) {
            clean.append(text, at, length);
        } else {
            clean += outside_replacement;
        }
        at += length;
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
