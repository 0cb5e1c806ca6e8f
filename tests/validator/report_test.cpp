// The validator's readers of what it is handed: the report channel's lines
// and a file's format, from a plug-in or a file nobody vouches for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/binary_format.h"
#include "validator/checks.h"
#include "validator/exports.h"
#include "validator/report_channel.h"
#include "validator/verdict.h"
#include "pe_file.h"
#include "bytes/pe_imports.h"
#include "later_entry_point.h"
#include "temp_dir.h"
#include "validator/runner.h"

namespace {

using namespace std::string_literals;

TEST(ReportChannel, AnEscapedLineStaysOneLineAndReadsBackExactly) {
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
        EXPECT_EQ(line.find_first_of("\n\r\0"s), std::string::npos) << line;
        EXPECT_EQ(validate::report_unescape(line), t) << line;
    }
    EXPECT_EQ(validate::verdict_from_name("SKIP"), validate::verdict::skip);
    EXPECT_EQ(validate::verdict_from_name("PASSED"), validate::verdict::fail);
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
    const std::string end = "@validate end " + token + "\n";
    const struct {
        const char* what;
        std::string report;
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

std::string elf(char cls, char data, unsigned type, unsigned machine) {
    std::string h(64, '\0');
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = cls;
    h[5] = data;
    const bool little = data == 1;
    auto put16 = [&](std::size_t at, unsigned v) {
        h[at + (little ? 0 : 1)] = char(v & 0xFF);
        h[at + (little ? 1 : 0)] = char(v >> 8);
    };
    put16(16, type);
    put16(18, machine);
    return h;
}

std::string pe(unsigned machine, unsigned magic, unsigned characteristics, unsigned at = 0x80) {
    std::string h(at + 26, '\0');
    h.replace(0, 2, "MZ");
    h[0x3C] = char(at & 0xFF);
    h[0x3D] = char(at >> 8);
    h.replace(at, 4, "PE\0\0"s);
    auto put16 = [&](std::size_t p, unsigned v) {
        h[p] = char(v & 0xFF);
        h[p + 1] = char(v >> 8);
    };
    put16(at + 4, machine);
    put16(at + 22, characteristics);
    put16(at + 24, magic);
    return h;
}

TEST(BinaryFormat, TellsElfAndPeApartAndRefusesWhatIsNeither) {
    const struct {
        const char* name;
        std::string header;
        bool ok;
        const char* format;
        int bits;
        const char* machine;
        bool shared;
    } cases[] = {
        {"ELF x86-64 library", elf(2, 1, 3, 62), true, "ELF", 64, "x86-64", true},
        {"ELF ARM executable", elf(1, 1, 2, 40), true, "ELF", 32, "ARM", false},
        {"ELF big-endian PowerPC", elf(1, 2, 3, 20), true, "ELF", 32, "PowerPC", true},
        {"ELF unknown machine", elf(2, 1, 3, 0x1234), true, "ELF", 64, "machine 0x1234", true},
        {"PE32 x86 DLL", pe(0x14c, 0x10b, 0x2102), true, "PE", 32, "x86", true},
        {"PE32+ x86-64 DLL", pe(0x8664, 0x20b, 0x2022), true, "PE", 64, "x86-64", true},
        {"PE ARM Thumb executable", pe(0x1c2, 0x10b, 0x0102), true, "PE", 32, "ARM Thumb", false},
        {"empty", "", false, "", 0, "", false},
        {"text", "# a README\n", false, "", 0, "", false},
        {"ELF cut short",
         "\x7f"
         "ELF\x02\x01",
         false, "", 0, "", false},
        {"ELF of class 3", elf(3, 1, 3, 62), false, "", 0, "", false},
        {"ELF of byte order 0", elf(2, 0, 3, 62), false, "", 0, "", false},
        {"MZ cut short", "MZ\x90\x00", false, "", 0, "", false},
        {"MZ pointing past the end", pe(0x14c, 0x10b, 0x2102).substr(0, 0x90), false, "", 0, "",
         false},
        {"MZ pointing far away",
         "MZ" + std::string(0x3A, '\0') + "\xff\xff\xff\x7f" + std::string(64, 'x'), false, "", 0,
         "", false},
        {"MZ without PE",
         [] {
             auto h = pe(0x14c, 0x10b, 0x2102);
             h[0x80] = 'N';
             return h;
         }(),
         false, "", 0, "", false},
        {"PE of unknown optional header", pe(0x14c, 0x107, 0x2102), false, "", 0, "", false},
    };
    for (const auto& c : cases) {
        binary_format f;
        std::string error;
        ASSERT_EQ(read_binary_format(c.header, f, error), c.ok) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(f.format, c.format) << c.name;
        EXPECT_EQ(f.bits, c.bits) << c.name;
        EXPECT_EQ(f.machine, c.machine) << c.name;
        EXPECT_EQ(f.shared_library, c.shared) << c.name;
    }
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

// The DLLs a plug-in imports, for the Windows loader's "module not found".
TEST(ImportedDlls, AreReadInOrderAndABrokenTableGivesFewerNotAFault) {
    auto with = [](auto change) {
        pe_dll d;
        d.imports = {"KERNEL32.dll", "libgcc_s_dw2-1.dll"};
        change(d);
        return d;
    };
    const struct {
        const char* name;
        pe_dll dll;
        std::vector<std::string> imports;
    } cases[] = {
        {"two DLLs", with([](pe_dll&) {}), {"KERNEL32.dll", "libgcc_s_dw2-1.dll"}},
        {"PE32", with([](pe_dll& d) { d.wide = false; }), {"KERNEL32.dll", "libgcc_s_dw2-1.dll"}},
        {"none", with([](pe_dll& d) { d.imports.clear(); }), {}},
        {"the table in no section", with([](pe_dll& d) { d.import_rva = 0x7000; }), {}},
        {"the table cut off after its first name",
         with([](pe_dll& d) { d.cut = 0x200 + 0xA00 + 5; }), {"KERNE"}},
        {"the file cut inside the headers", with([](pe_dll& d) { d.cut = 0x60; }), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pe_imported_dlls(c.dll.bytes()), c.imports) << c.name;
    EXPECT_TRUE(pe_imported_dlls("").empty());
    EXPECT_TRUE(pe_imported_dlls("MZ").empty());
}

// A plug-in this build cannot load is named, with the build that can.
TEST(BinaryFormat, AForeignPluginNamesThePlghostThatRunsIt) {
    const binary_format here = this_build_loads();
    EXPECT_EQ(foreign_plugin(here), "");
    const struct {
        binary_format f;
        const char* says; // "" when this build loads it
    } cases[] = {
        {{"PE", 64, "x86-64", true}, "plghost.exe of a win64 build"},
        {{"PE", 32, "x86", true}, "plghost.exe of a win32 build"},
        {{"PE", 32, "ARM Thumb", true}, "loads on the device alone"},
        {{"ELF", 32, "ARM", true}, "the armel build's plghost"},
        {{"ELF", 64, "x86-64", true}, "a 64-bit x86-64 Linux plghost"},
        {{"ELF", 32, "x86", true}, "the m32 build"},
        {{"ELF", 64, "RISC-V", true}, "no build of plghost runs it"},
    };
    for (const auto& c : cases) {
        const std::string note = foreign_plugin(c.f);
        const bool native = c.f.format == here.format && c.f.bits == here.bits &&
                            c.f.machine == here.machine;
        if (native) {
            EXPECT_EQ(note, "") << c.says;
            continue;
        }
        // "an ELF ...", "a PE ...".
        const std::string article = c.f.format == "ELF" ? "an " : "a ";
        EXPECT_EQ(note.rfind(article + c.f.format + " " + std::to_string(c.f.bits) + "-bit " +
                                 c.f.machine + " plug-in, and this plghost loads " + here.format,
                             0),
                  0u)
            << note;
        EXPECT_NE(note.find(c.says), std::string::npos) << note;
    }
}

} // namespace
