#include "report/logo_image.h"

#include <cstdint>

#include "console/format.h"

namespace {

bool is_png(const std::string& bytes)
{
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// An SVG file starts with an XML declaration, a comment or the element
// itself; "<svg" near its beginning tells it from other XML.
bool is_svg(const std::string& bytes)
{
    const std::string head = to_lower(bytes.substr(0, 4096));
    return head.find("<svg") != std::string::npos;
}

}  // namespace

bool logo_data_uri(const std::string& name, const std::string& bytes, std::string& uri, std::string& error)
{
    if (bytes.size() > max_logo_bytes) {
        error = "the logo " + name + " is larger than " + std::to_string(max_logo_bytes / 1024) + " KiB";
        return false;
    }
    const char* type = is_png(bytes) ? "image/png" : is_svg(bytes) ? "image/svg+xml" : nullptr;
    if (type == nullptr) {
        error = "the logo " + name + " is not a PNG or SVG image";
        return false;
    }
    uri = std::string("data:") + type + ";base64," + base64(bytes);
    return true;
}

std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += left > 1 ? digits[(group >> 6) & 63] : '=';
        out += left > 2 ? digits[group & 63] : '=';
    }
    return out;
}
