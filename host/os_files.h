// Writing a file so that a reader sees the old bytes or the new, never a part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// Writes bytes to a new temporary file beside path (created exclusively, so a
// link planted there is not followed), flushes it to disk and renames it over
// path. On failure the temporary file is removed and path is left as it was.
bool replace_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::string& error);

} // namespace os
