#pragma once

#include <optional>
#include <string>

namespace validate {

// A file's bytes, all of them; nullopt when it cannot be opened.
std::optional<std::string> read_whole_file(const std::string& path);

} // namespace validate
