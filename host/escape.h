// Text forms of bytes nobody vouches for (a plug-in's name, a file's path),
// so that what is printed or written is one line of plain text, or valid
// JSON, whatever the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Every byte below 0x20, 0x7F and every byte from 0x80 on as \xHH (lower-case
// hex); the rest as it is. What plghost run's trace shows of a name, and the
// validator's report of every message.
std::string printable_bytes(std::string_view bytes);

// The trace's form of a plug-in's string: in double quotes, escaped as
// printable_bytes does and '"' and '\' with a backslash, cut after max bytes
// with "..." after the quote; null as null.
std::string quoted_plugin_string(const char* text, std::size_t max = 255);

// A JSON string literal, quotes included, always valid UTF-8: valid UTF-8
// sequences as they are, control characters, '"' and '\' escaped, and every
// byte that is not part of a valid UTF-8 sequence as the Latin-1 character of
// that value (\u00e9 for the byte 0xE9).
std::string json_string(std::string_view bytes);

// The length of the valid UTF-8 sequence starting at bytes[at] (1 to 4), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

} // namespace host
