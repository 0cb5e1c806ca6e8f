/*
 * Copies a file's stream buffer into a string in binary mode, so that line endings stay as stored.
 */
#include "validator/whole_file.h"

#include <fstream>
#include <sstream>

namespace validate {

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace validate
