// The text forms of a plug-in's bytes: the trace's and the report's \xHH, and
// JSON strings that are valid UTF-8 whatever the bytes, read back exactly.
#include <gtest/gtest.h>

#include <string>

#include "host/escape.h"

namespace {

using namespace std::string_literals;

TEST(Escape, PrintableBytesLeavesOnlyPrintableAscii) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"ZAD Ezedov", "ZAD Ezedov"},
        {"Caf\xe9", "Caf\\xe9"},
        {"a\nb\rc\x1b[0m", "a\\x0ab\\x0dc\\x1b[0m"},
        {"\x7f\x80\xff"s, "\\x7f\\x80\\xff"},
        {"nul\0in"s, "nul\\x00in"},
        {"\xc3\xa9", "\\xc3\\xa9"}, // UTF-8 too: the trace shows bytes
        {"\"\\", "\"\\"},           // quoting is quoted_plugin_string's
    };
    for (const auto& c : cases) EXPECT_EQ(host::printable_bytes(c.in), c.out) << c.out;
}

TEST(Escape, QuotedPluginStringIsTheTracesForm) {
    EXPECT_EQ(host::quoted_plugin_string("a\"b\\c\xe9\n"), "\"a\\\"b\\\\c\\xe9\\x0a\"");
    EXPECT_EQ(host::quoted_plugin_string(nullptr), "null");
    EXPECT_EQ(host::quoted_plugin_string("abcdef", 3), "\"abc\"...");
    EXPECT_EQ(host::quoted_plugin_string("abc", 3), "\"abc\"");
}

TEST(Escape, Utf8SequencesAreValidOnlyInTheirShortestFormAndInRange) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t length; // of the sequence at 0
    } cases[] = {
        {"ascii", "a", 1},
        {"two bytes", "\xc3\xa9", 2},
        {"three bytes", "\xe2\x82\xac", 3},
        {"four bytes", "\xf0\x9f\x98\x80", 4},
        {"the last code point", "\xf4\x8f\xbf\xbf", 4},
        {"a lone continuation", "\x80", 0},
        {"a Windows-1252 letter", "\xe9", 0},
        {"overlong two", "\xc0\xaf", 0},
        {"overlong two, C1", "\xc1\xbf", 0},
        {"overlong three", "\xe0\x80\xaf", 0},
        {"overlong four", "\xf0\x80\x80\xaf", 0},
        {"a surrogate", "\xed\xa0\x80", 0},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"F5", "\xf5\x80\x80\x80", 0},
        {"cut short", "\xe2\x82", 0},
        {"a bad continuation", "\xe2\x28\xa1", 0},
        {"FF", "\xff", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::utf8_sequence_length(c.bytes, 0), c.length) << c.name;
}

// The bytes a JSON string stands for, when every \u escape is below 0x100.
std::string json_bytes(const std::string& json) {
    std::string out;
    // Starts at 1 and stops before the last character, so the enclosing quotes are left out.
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] != '\\') {
            out += json[i];
        } else if (json[i + 1] == 'u') {
            out += char(std::stoi(json.substr(i + 2, 4), nullptr, 16));
            i += 5;
        } else {
            out += json[++i];
        }
    }
    return out;
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = host::utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

TEST(Escape, JsonStringsAreValidUtf8AndGiveTheBytesBack) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"ZAD Ezedov", "\"ZAD Ezedov\""},
        {"Caf\xe9", "\"Caf\\u00e9\""}, // Latin-1
        {"Caf\xc3\xa9", "\"Caf\xc3\xa9\""},
        {"\x93quoted\x94", "\"\\u0093quoted\\u0094\""},
        {"\"\\/", "\"\\\"\\\\/\""},
        {"\r\n\x1b\x7f"s, "\"\\u000d\\u000a\\u001b\x7f\""},
        {"\0"s, "\"\\u0000\""},
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xe2\x82", "\"\\u00e2\\u0082\""},
    };
    for (const auto& c : cases) {
        const std::string json = host::json_string(c.in);
        EXPECT_EQ(json, c.out);
        EXPECT_TRUE(valid_utf8(json)) << c.out;
        EXPECT_EQ(json_bytes(json), c.in) << c.out;
    }
    std::string every;
    for (int b = 0; b < 256; ++b) every += char(b);
    EXPECT_TRUE(valid_utf8(host::json_string(every)));
    EXPECT_EQ(json_bytes(host::json_string(every)), every);
}

} // namespace
