// The settings file's text alone, without files or locks: what names it
// takes, what a read makes of a text, and what a write makes of it, with the
// exact reasons a store passes on.
#include "platform/classlib/keyfile_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace classlib;

const std::string shown = "f.ini";

keyfile::place usable(std::u16string_view section, std::u16string_view entry) {
    keyfile::place at = keyfile::place_of(section, entry);
    EXPECT_EQ(at.problem, "");
    return at;
}

TEST(PlatformKeyfileFormat, NamesTheFileCannotHoldAreRefused) {
    const char16_t lone_surrogate[] = {u'a', 0xD800, 0};
    const struct {
        const char* name;
        std::u16string_view section, entry;
        const char* problem;
    } cases[] = {
        {"plain", u"plugin", u"enable", ""},
        {"UTF-8 in both", u"r\u00e9glages", u"\u00fcber\u2603", ""},
        {"blank inside a key", u"plugin", u"a b", ""},
        {"empty section", u"", u"enable", "bad section name: "},
        {"bracket in section", u"a]b", u"enable", "bad section name: a]b"},
        {"newline in section", u"a\nb", u"enable", "bad section name: a\nb"},
        {"empty entry", u"plugin", u"", "bad entry name: "},
        {"equals in entry", u"plugin", u"a=b", "bad entry name: a=b"},
        {"comment mark first", u"plugin", u"#x", "bad entry name: #x"},
        {"leading blank", u"plugin", u" x", "bad entry name:  x"},
        {"trailing tab", u"plugin", u"x\t", "bad entry name: x\t"},
        {"delete character", u"plugin", u"x\x7f", "bad entry name: x\x7f"},
        {"bad UTF-16 section", lone_surrogate, u"enable", "section is not valid UTF-16"},
        {"bad UTF-16 entry", u"plugin", lone_surrogate, "entry is not valid UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyfile::place_of(c.section, c.entry).problem, c.problem);
    }
}

TEST(PlatformKeyfileFormat, ReadsTheValueOrSaysWhyNot) {
    const struct {
        const char* name;
        std::string text;
        int value;
        const char* reason; // empty: the value is the file's, or the entry is absent
    } cases[] = {
        {"the entry", "[plugin]\nenable=5\n", 5, ""},
        {"no last newline", "[plugin]\nenable=-7", -7, ""},
        {"among comments and other groups", "# c\n[other]\nenable=1\n\n[plugin]\n# d\nenable=2\n",
         2, ""},
        {"after a byte order mark", "\xEF\xBB\xBF[plugin]\nenable=3\n", 3, ""},
        {"the largest", "[plugin]\nenable=2147483647\n", 2147483647, ""},
        {"the smallest", "[plugin]\nenable=-2147483648\n", -2147483647 - 1, ""},
        {"a missing file", "", 42, ""},
        {"entry absent", "[plugin]\nother=1\n", 42, ""},
        {"group absent", "[elsewhere]\nenable=1\n", 42, ""},
        {"too large", "[plugin]\nenable=99999999999\n", 42,
         "not a 32-bit integer in f.ini: 99999999999"},
        {"too small", "[plugin]\nenable=-2147483649\n", 42,
         "not a 32-bit integer in f.ini: -2147483649"},
        {"word", "[plugin]\nenable=on\n", 42, "not an integer in f.ini: "},
        {"fraction", "[plugin]\nenable=1.5\n", 42, "not an integer in f.ini: "},
        {"key before any group", "enable=1\n[plugin]\n", 42, "cannot parse f.ini: "},
        {"unclosed group", "[plugin\nenable=1\n", 42, "cannot parse f.ini: "},
        {"another value not UTF-8", "[plugin]\nenable=1\nname=\xff\n", 1, ""},
    };
    const keyfile::place at = usable(u"plugin", u"enable");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const read_outcome got = keyfile::read_int(c.text, at, 42, shown);
        EXPECT_EQ(got.value, c.value);
        const std::string reason = c.reason;
        // GLib's own words follow a prefix; the rest is this store's.
        if (reason.empty() || reason.back() != ' ')
            EXPECT_EQ(got.reason, reason);
        else
            EXPECT_EQ(got.reason.rfind(reason, 0), 0u) << got.reason;
    }
}

// A write changes the one value and writes every other line back as it was;
// what it made reads back as the value written.
TEST(PlatformKeyfileFormat, AWriteChangesTheOneValueAndKeepsTheRest) {
    const std::string head = "# kept by the user\n\n[other]\n# about x\nx=1\ntitle=Hello\n"
                             "title[de]=Hallo\n\n";
    const struct {
        const char* name;
        std::string before;
        std::u16string_view section, entry;
        std::string after;
    } cases[] = {
        {"a new file", "", u"plugin", u"enable", "[plugin]\nenable=7\n"},
        {"value replaced", head + "[plugin]\nenable=0\nname=abc\n", u"plugin", u"enable",
         head + "[plugin]\nenable=7\nname=abc\n"},
        {"key added to its group", head + "[plugin]\nname=abc\n", u"plugin", u"enable",
         head + "[plugin]\nname=abc\nenable=7\n"},
        {"group added", head + "[plugin]\nenable=0\n", u"fresh", u"enable",
         head + "[plugin]\nenable=0\n\n[fresh]\nenable=7\n"},
        {"the last line ended", "[plugin]\nenable=0", u"plugin", u"enable", "[plugin]\nenable=7\n"},
        {"a byte order mark kept", "\xEF\xBB\xBF# mine\n\n[plugin]\nenable=1\n", u"plugin",
         u"enable", "\xEF\xBB\xBF# mine\n\n[plugin]\nenable=7\n"},
        {"UTF-8 names", "", u"r\u00e9glages", u"\u00fcber", "[r\xc3\xa9glages]\n\xc3\xbc" "ber=7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const keyfile::place at = usable(c.section, c.entry);
        const keyfile::edit got = keyfile::write_int(c.before, at, 7, shown);
        ASSERT_TRUE(got.ok) << got.reason;
        EXPECT_EQ(got.text, c.after);
        EXPECT_EQ(got.reason, "");
        const read_outcome back = keyfile::read_int(got.text, at, 42, shown);
        EXPECT_EQ(back.value, 7);
        EXPECT_EQ(back.reason, "");
    }
}

// Text the write cannot give back byte for byte (but for blank lines and the
// last newline) is refused, saying where, and so is one it cannot parse or
// that the value would take past the size of a settings file.
TEST(PlatformKeyfileFormat, TextNotWrittenBackAsItIsIsRefused) {
    const struct {
        const char* name;
        std::string text;
        const char* reason; // ending in a blank: GLib's own words follow
    } cases[] = {
        {"a NUL in another program's value",
         std::string("[other]\nname=ab\0cd\n[plugin]\nenable=0\n", 37),
         "cannot rewrite f.ini without changing it: a NUL byte at byte 15"},
        {"a NUL after a byte order mark", std::string("\xEF\xBB\xBF[plugin]\nx=\0\n", 16),
         "cannot rewrite f.ini without changing it: a NUL byte at byte 11"},
        {"blanks around '='", "[other]\nx = 1\n[plugin]\nenable=0\n",
         "cannot rewrite f.ini without changing it: line 2 would be written otherwise"},
        {"carriage returns", "[plugin]\r\nenable=0\r\n",
         "cannot rewrite f.ini without changing it: line 1 would be written otherwise"},
        {"a group given twice", "[plugin]\nenable=0\n[other]\nx=1\n[plugin]\ny=2\n",
         "cannot rewrite f.ini without changing it: line 3 would be written otherwise"},
        {"an indented key", "[plugin]\n  enable=0\n",
         "cannot rewrite f.ini without changing it: line 2 would be written otherwise"},
        // Kept while no group follows, so the file a write made would be
        // refused by the next.
        {"a lone carriage return", "\r",
         "cannot rewrite f.ini without changing it: line 1 would be written otherwise"},
        {"key before any group", "enable=1\n[plugin]\n", "cannot parse f.ini: "},
        {"line that is no pair", "# note\n[plugin]\nenable=0\ngarbage\n", "cannot parse f.ini: "},
        {"unclosed group", "[plugin\nenable=0\n", "cannot parse f.ini: "},
        // Exactly the cap: the entry the write adds takes it past.
        {"a write past 1 MiB", "[plugin]\n#" + std::string((1 << 20) - 11, 'x') + "\n",
         "cannot save f.ini: it would grow to 1048585 bytes, past the 1048576 bytes of a "
         "settings file"},
    };
    const keyfile::place at = usable(u"plugin", u"enable");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const keyfile::edit got = keyfile::write_int(c.text, at, 1, shown);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.text, "");
        const std::string reason = c.reason;
        if (reason.back() != ' ')
            EXPECT_EQ(got.reason, reason);
        else
            EXPECT_EQ(got.reason.rfind(reason, 0), 0u) << got.reason;
    }
}

} // namespace
