// The validator's readers of what it is handed: the report channel's lines
// and a file's exports, from a plug-in or a file nobody vouches for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "validator/checks.h"
#include "validator/exports.h"
#include "validator/report_channel.h"
#include "validator/verdict.h"
#include "pe_file.h"
#include "later_entry_point.h"
#include "temp_dir.h"
#include "validator/runner.h"

namespace {

using namespace std::string_literals;

// Each text goes through report_escape and back through report_unescape. The escaped form must
// hold no byte that could end a line, and the way back must give the same bytes, so a message that
// contains a whole report line of its own stays part of one message.
TEST(ReportChannel, AnEscapedLineStaysOneLineAndReadsBackExactly) {
    // The s suffix keeps all ten characters of the text with a NUL inside; a plain literal would
    // end after "nul". The texts with backslashes are there because the escape itself starts with
    // one: a backslash followed by n must not come back as a newline.
    const std::string texts[] = {
        "",
        "plain",
        "a name\n@validate result FAIL forged\n",
        "\\n is not a newline, \\\\ not a backslash\r",
        "nul\0inside"s,
        "ends with a backslash\\",
    };
    for (const std::string& t : texts) {
        const std::string line = validate::report_escape(t);
        // The s suffix matters here too: without it the set searched for would end before the NUL
        // and hold only the newline and the carriage return.
        EXPECT_EQ(line.find_first_of("\n\r\0"s), std::string::npos) << line;
        EXPECT_EQ(validate::report_unescape(line), t) << line;
    }
    EXPECT_EQ(validate::verdict_from_name("SKIP"), validate::verdict::skip);
    // A name must match as a whole: "PASSED" begins with PASS but reads as fail, so an unknown
    // word cannot turn into a pass.
    EXPECT_EQ(validate::verdict_from_name("PASSED"), validate::verdict::fail);
    // With true as the second argument a warning no longer passes, while a skipped check still
    // does.
    EXPECT_TRUE(validate::verdict_passes(validate::verdict::skip, true));
    EXPECT_TRUE(validate::verdict_passes(validate::verdict::warn, false));
    EXPECT_FALSE(validate::verdict_passes(validate::verdict::warn, true));
}

// A check's verdict counts only when the child's own closing pair ends the
// report: its result, then the end with the channel's token. What a plug-in
// can write there besides (forged results, ends without or with another
// token, records after the end) leaves no verdict, or the child's own.
TEST(ReportChannel, OnlyTheClosingPairWithTheTokenGivesTheVerdict) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // The newline belongs to this constant, so a case can append a further record directly after
    // it. The case cut short builds its own end from eight of the 32 token characters, without a
    // newline.
    const std::string end = "@validate end " + token + "\n";
    // The cases differ in what stands last. A line that is no @validate record may stand between
    // result and end ("noise"), but a record there ("@validate call unload") separates the pair
    // and leaves no verdict. Of two results, the one next to the end counts.
    const struct {
        const char* what;
        std::string report;
        // The verdict's name and its message, already unescaped: the report's "a\\nb" is expected
        // with a real newline. nullopt means that the report closes with no valid pair.
        std::optional<std::string> verdict;
    } cases[] = {
        {"the child's own", "@validate begun\n@validate call plg_valid\n\n@validate result PASS fine\n" + end,
         "PASS fine"},
        {"escaped message", "@validate result FAIL a\\nb\n" + end, "FAIL a\nb"},
        {"a forged result before the child's", "@validate result PASS forged\n@validate result FAIL real\n" + end,
         "FAIL real"},
        {"a forged result and an exit", "@validate call plg_valid\n@validate result PASS forged\n", std::nullopt},
        {"a forged end without the token", "@validate result PASS forged\n@validate end forged\n", std::nullopt},
        {"an end with an empty token", "@validate result PASS forged\n@validate end \n", std::nullopt},
        {"the end, then more", "@validate result PASS fine\n" + end + "@validate call plg_info\n", std::nullopt},
        {"the end without a result", "@validate call plg_valid\n" + end, std::nullopt},
        {"a note between result and end", "@validate result PASS fine\n@validate call unload\n" + end,
         std::nullopt},
        {"the end cut short", "@validate result PASS fine\n@validate end " + token.substr(0, 8), std::nullopt},
        {"nothing", "", std::nullopt},
        {"the plug-in's output in between lines", "@validate result PASS fine\nnoise\n" + end, "PASS fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validate::closing_verdict(c.report, token), c.verdict);
    }
    // A child whose channel has no token closes nothing.
    EXPECT_EQ(validate::closing_verdict("@validate result PASS fine\n@validate end \n", ""), std::nullopt);
}

// exports judges by the table: a file lacking an optional entry point (one
// added after the interface's first minor version) passes with it said
// absent; lacking a required one fails. The interface has no optional one
// yet: the table here has a row more than its own.
TEST(ExportsVerdict, AnOptionalEntryPointLackedIsAbsentARequiredOneFails) {
    pe_dll six;
    six.names = {"plg_valid",   "plg_init",           "plg_info",
                 "plg_destroy", "plg_update_submenu", "plg_submenu_up"};
    pe_dll five = six;
    five.names.pop_back();
    const struct {
        const char* name;
        const pe_dll* dll;
        int since_minor;
        validate::verdict v;
        std::string message;
    } cases[] = {
        {"optional, lacked", &six, 1, validate::verdict::pass,
         "the six entry points are exported; without the optional plg_added_later (added after "
         "1.0)"},
        {"required, lacked", &six, 0, validate::verdict::fail,
         "missing entry point: plg_added_later (read from the file)"},
        {"optional and a required one lacked", &five, 1, validate::verdict::fail,
         "missing entry point: plg_submenu_up (read from the file)"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("p.dll");
        write_file(path, c.dll->bytes());
        std::vector<std::string> names;
        std::string error;
        ASSERT_TRUE(validate::read_exported_symbols(path, names, error)) << error;
        const auto table = table_with_later_row(c.since_minor);
        const validate::result r =
            validate::exports_verdict(table, validate::exported_entry_points(table, names), "",
                                      " are exported", " (read from the file)");
        EXPECT_EQ(r.v, c.v);
        EXPECT_EQ(r.message, c.message);
    }
}

// Both readers in every build: a PE file on Linux, an ELF one under Wine.
TEST(ExportedSymbols, PeExportsAreReadWhateverTheHost) {
    const std::vector<std::string> six{"plg_valid",          "plg_init",      "plg_info",
                                       "plg_destroy",        "plg_update_submenu",
                                       "plg_submenu_up"};
    // Starts from a DLL with the six names and applies one change, so each case differs from the
    // good file only in what it names.
    auto with = [](auto change) {
        pe_dll d;
        d.names = {"plg_valid", "plg_init", "plg_info", "plg_destroy", "plg_update_submenu",
                   "plg_submenu_up"};
        change(d);
        return d;
    };
    const struct {
        const char* name;
        pe_dll dll;
        bool ok;
        // For a file that is read, the exact list in order; for a refused one, the first element
        // is a piece of the error text. An export without a name is listed by number, as "ordinal
        // 2" after the one named export.
        std::vector<std::string> names; // or what the error says
    } cases[] = {
        {"PE32+ with the six", with([](pe_dll&) {}), true, six},
        {"PE32 with the six", with([](pe_dll& d) { d.wide = false, d.machine = 0x14c; }), true, six},
        {"one by ordinal alone", with([](pe_dll& d) { d.names = {"plg_valid"}, d.unnamed = 1; }),
         true, {"plg_valid", "ordinal 2"}},
        {"no export directory", with([](pe_dll& d) { d.export_rva = 0; }), true, {}},
        {"the directory in no section", with([](pe_dll& d) { d.export_rva = 0x9000; }), false,
         {"lies in no section"}},
        {"a name count past the file", with([](pe_dll& d) { d.name_count_override = 0x7fffffff; }),
         false, {"broken export directory"}},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        // Every case uses the same path, so each write has to replace the file of the case before.
        const std::string path = dir.file("p.dll");
        write_file(path, c.dll.bytes());
        std::vector<std::string> names;
        std::string error;
        ASSERT_EQ(validate::read_exported_symbols(path, names, error), c.ok) << c.name << ": " << error;
        if (c.ok)
            EXPECT_EQ(names, c.names) << c.name;
        else
            EXPECT_NE(error.find(c.names[0]), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace
