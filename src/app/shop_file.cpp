#include "app/shop_file.h"

#include <algorithm>

#include "console/format.h"
#include "console/outside_text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "report/logo_image.h"

namespace {

constexpr std::size_t max_shop_file_bytes = 64 * 1024;

struct ShopKey {
    const char* key;
    std::string JobFacts::*field;  // null: the logo's path
};

const ShopKey shop_keys[] = {
    {"shop", &JobFacts::shop},       {"address", &JobFacts::address},
    {"contact", &JobFacts::contact}, {"technician", &JobFacts::technician},
    {"logo", nullptr},
};

// One "key = value" line into `settings`; false with the reason.
bool read_line(const std::string& line, ShopSettings& settings, std::string& error)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        error = "'" + line + "' is not a key = value line";
        return false;
    }
    const std::string key = to_lower(trim(line.substr(0, equals)));
    const std::string value = trim(line.substr(equals + 1));
    for (const ShopKey& known : shop_keys) {
        if (key != known.key) continue;
        (known.field != nullptr ? settings.job.*known.field : settings.logo_path) = value;
        return true;
    }
    error = "'" + key + "' is not a shop setting (shop, address, contact, technician, logo)";
    return false;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_absolute(const std::string& path)
{
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

bool embed_logo(const std::string& path, JobFacts& job, std::string& error)
{
    std::string bytes;
    if (!platform::read_small_file(path, max_logo_bytes, bytes, error)) {
        error = "the logo " + path + " cannot be used: " + error;
        return false;
    }
    return logo_data_uri(path, bytes, job.logo_data_uri, error);
}

}  // namespace

bool parse_shop_settings(const std::string& text, ShopSettings& settings, std::string& error)
{
    bool fine = true;
    int number = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        // Each line passes the gate: its values and what a refusal echoes
        // are one line of clean text.
        const std::string line = outside_text(trim(text.substr(at, end - at)));
        at = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') continue;
        std::string refused;
        if (!read_line(line, settings, refused) && fine) {
            error = "line " + std::to_string(number) + ": " + refused;
            fine = false;
        }
    }
    return fine;
}

std::string find_shop_file()
{
    const std::string beside = platform::exe_directory() + shop_file_name;
    if (platform::path_kind(beside) == platform::PathKind::Other) return beside;
    const std::string config = platform::user_config_directory();
    if (config.empty()) return std::string();
    const char slash = platform::path_separator();
    const std::string in_config = config + slash + "tamsic" + slash + shop_file_name;
    return platform::path_kind(in_config) == platform::PathKind::Other ? in_config : std::string();
}

bool read_shop_file(const std::string& path, JobFacts& job, std::string& error)
{
    std::string text;
    if (!platform::read_small_file(path, max_shop_file_bytes, text, error)) {
        error = "the shop file " + path + " cannot be read: " + error;
        return false;
    }
    ShopSettings settings;
    const bool parsed = parse_shop_settings(text, settings, error);
    if (!parsed) error = "the shop file " + path + ", " + error;
    job = settings.job;
    if (settings.logo_path.empty()) return parsed;
    const std::string logo = is_absolute(settings.logo_path) ? settings.logo_path : folder_of(path) + settings.logo_path;
    std::string refused;
    if (embed_logo(logo, job, refused)) return parsed;
    if (parsed) error = refused;
    return false;
}
