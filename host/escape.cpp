#include "host/escape.h"

#include <cstdio>

namespace host {

namespace {

void append_hex(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string printable_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F)
            append_hex(out, c);
        else
            out += ch;
    }
    return out;
}

std::string quoted_plugin_string(const char* text, std::size_t max) {
    if (text == nullptr) return "null";
    std::string out = "\"";
    std::size_t n = 0;
    // The bound is tested before the byte is read. With max 3, abcd is cut to abc and abc stays
    // whole.
    for (; n < max && text[n] != 0; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            append_hex(out, c);
        } else {
            out += char(c);
        }
    }
    out += '"';
    // Reads text[max], so text without a terminator needs max + 1 readable bytes.
    if (n == max && text[n] != 0) out += "...";
    return out;
}

// at must be below bytes.size(), since the lead byte is read before any length check.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    const std::size_t left = bytes.size() - at;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    // 0xC0 and 0xC1 end in the 0 case: they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0; // overlong
        if (c == 0xED) hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90; // overlong
        if (c == 0xF4) hi = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, which keeps b(1) and the loop below inside bytes.
    if (left < n || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (!continuation(b(i))) return 0;
    return n;
}

std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (n == 1 && c >= 0x20) {
            out += char(c);
        } else if (n > 1) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        } else {
            // A control character, or a byte of no valid sequence read as Latin-1.
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        }
        ++i;
    }
    return out + "\"";
}

} // namespace host
