#include "console/file_output.h"

#include <cstdio>
#include <fstream>

#include "platform/paths.h"

bool write_file_atomically(const std::string& path, const std::string& text, std::string& error)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!file.is_open()) {
            error = "cannot create " + temporary;
            return false;
        }
        file << text;
        file.flush();
        if (!file) {
            file.close();
            std::remove(temporary.c_str());
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (platform::replace_file(temporary, path, error)) return true;
    std::remove(temporary.c_str());
    error = "cannot replace " + path + ": " + error;
    return false;
}
