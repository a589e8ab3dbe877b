#include "gpu/device_uuid.h"

#include <cctype>
#include <cstdio>

namespace {

// The 32 hex digits of a UUID text, in lower case; empty when it has not
// exactly that many after its prefix.
std::string uuid_digits(const std::string& text)
{
    std::string digits;
    std::size_t start = 0;
    // The prefix is known by its shape, a letter first and a dash in fourth place; bare digits
    // such as "4f1d5c3a..." have no dash there and are read from the start.
    if (text.size() > 4 && text[3] == '-' && std::isalpha(static_cast<unsigned char>(text[0]))) start = 4;
    for (std::size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '-') continue;
        if (!std::isxdigit(c)) return std::string();
        digits += static_cast<char>(std::tolower(c));
    }
    return digits.size() == 32 ? digits : std::string();
}

}  // namespace

std::string format_gpu_uuid(const unsigned char bytes[16])
{
    std::string text = "GPU-";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

bool same_uuid(const std::string& first, const std::string& second)
{
    const std::string digits = uuid_digits(first);
    // Testing one side is enough: a malformed second text gives no digits, which cannot equal 32.
    return !digits.empty() && digits == uuid_digits(second);
}
