#include "engine/test_support/golden_text.h"

#include <fstream>
#include <iterator>

std::string read_golden(const std::string& name)
{
    std::ifstream in(std::string(SOURCE_DIR) + "/" + name, std::ios::binary);
    return unix_line_ends(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string unix_line_ends(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}
