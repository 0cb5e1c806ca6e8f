// The reader of the usage texts that the manual pages and the completion are
// made from, on option lines of each form a command may add, and the roff
// it writes for text that roff would take for its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/help_files.h"

namespace {

std::string options_of(const char* details) {
    const cli::command_usage usage{"cmd", "plghost cmd [OPTION...] PLUGIN\n", details};
    std::string out;
    for (const auto& o : cli::parse_usage(usage).options)
        out += o.name + (o.value.empty() ? "" : "=" + o.value) + "{" + o.text + "} ";
    return out;
}

TEST(HelpFiles, OptionLinesOfEachForm) {
    const struct {
        const char* details;
        const char* options;
    } cases[] = {
        {"cmd      does it.\n  --list               name the checks\n", "--list{name the checks} "},
        {"cmd      x\n  --seed N             replay with seed N\n", "--seed=N{replay with seed N} "},
        // A value of one space only before the text, with a comma in it.
        {"cmd      x\n  --submenu-origin X,Y the canvas point\n",
         "--submenu-origin=X,Y{the canvas point} "},
        // Two options on one line share its text and its continuation.
        {"cmd      x\n  --canvas FILE, --settings FILE   as for run\n                 and more\n",
         "--canvas=FILE{as for run\nand more} --settings=FILE{as for run\nand more} "},
        {"cmd      x\n  -h, --help           usage\n", "-h{usage} --help{usage} "},
        // Two spaces before the text: no value, whatever its first word.
        {"cmd      x\n  --strict             A WARN fails\n", "--strict{A WARN fails} "},
        // Continuations belong to the option above only.
        {"cmd      x\n  --a N                one\n                       two\n  --b   three\n",
         "--a=N{one\ntwo} --b{three} "},
        {"cmd      no options at all\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(options_of(c.details), c.options) << c.details;
}

TEST(HelpFiles, SynopsisOperandsAndListedWords) {
    const cli::command_usage usage{
        "run",
        "plghost run [--canvas FILE] [--out FILE]\n"
        "            [--fail-attach] PLUGIN CALL...\n"
        "    CALL is one of: valid  init  tap:X,Y\n"
        "       plghost run --random N [options as above] PLUGIN\n",
        "run      load PLUGIN, make the calls;\n         then unload.\n"};
    const cli::parsed_usage p = cli::parse_usage(usage);
    // The first form's operands: the second form's N is --random's value.
    EXPECT_EQ(p.operands, (std::vector<std::string>{"PLUGIN", "CALL..."}));
    EXPECT_EQ(p.listed_operand, "CALL");
    EXPECT_EQ(p.listed_words, (std::vector<std::string>{"valid", "init", "tap:X,Y"}));
    EXPECT_EQ(p.description, "load PLUGIN, make the calls;\nthen unload.");
    EXPECT_EQ(p.synopsis.size(), 4u);
}

TEST(HelpFiles, RoffEscapesWhatRoffWouldRead) {
    const cli::command_usage usages[] = {
        {"cmd", "plghost cmd [--x-y N] PLUGIN\n",
         "cmd      reads HKCU\\Software\\KEY, a side-by-side picture,\n"
         "         .hidden files and 'quoted' ones.\n"
         "  --x-y N              n\n"}};
    const std::string page = cli::man_page(usages, "plghost-cmd", "9.9", "0 always", "/d");
    EXPECT_NE(page.find("HKCU\\eSoftware\\eKEY"), std::string::npos) << page;
    EXPECT_NE(page.find("\n\\&.hidden files"), std::string::npos) << page;
    // Dashes of options are minus signs, those inside words hyphens.
    EXPECT_NE(page.find("[\\-\\-x\\-y N]"), std::string::npos) << page;
    EXPECT_NE(page.find("side-by-side"), std::string::npos) << page;
    EXPECT_NE(page.find(".TH PLGHOST-CMD 1 \"\" \"plghost 9.9\""), std::string::npos) << page;
    EXPECT_NE(page.find("plghost-cmd \\- reads HKCU"), std::string::npos) << page;
    EXPECT_EQ(cli::man_page(usages, "plghost-other", "9.9", "", "/d"), "");
    EXPECT_EQ(cli::man_page_names(usages), (std::vector<std::string>{"plghost", "plghost-cmd"}));
}

} // namespace
