// The plug-in's display name as read without trusting it.
#pragma once

#include <cstddef>
#include <string>

namespace validate {

// Empty error when address is that of a NUL-terminated string. A terminator
// further on than info_text_limit is taken for none: the host application reading it would
// read on and on.
inline constexpr std::size_t info_text_limit = 65536;
// Longer names are no fault, but longer than a menu line shows.
inline constexpr std::size_t info_text_long = 255;
struct info_text {
    const char* address = nullptr;
    std::string text;
    std::string error;
};
info_text read_info(const char* address);

} // namespace validate
