// cli/args, plghost's one command-line parser, over a command of its own:
// values, repeats, "--", --help and the first mistake; and every command's
// table against the options its usage text lists.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help_files.h"
#include "cli/usage.h"
#include "view/view.h"

namespace {

const cli::option options[] = {
    {"--file", "FILE"},
    {"--maybe", "X", true},
    {"--add", "P", false, true},
    {"--flag"},
};
// Options among the operands, and options ended by the first operand.
const cli::command among{"among", "plghost among", options, true};
const cli::command first{"first", "plghost", options, false, "unknown first argument"};

// What the parse gave, in one line: "help", "error: ...", or the options
// given and the operands.
std::string parsed(const cli::command& c, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    const cli::arguments a = cli::parse(c, int(argv.size()), argv.data());
    if (a.help) return "help";
    if (!a.error.empty()) return "error: " + a.error;
    std::string out;
    for (const auto& o : options)
        if (a.has(o.name)) {
            out += std::string(o.name);
            if (o.value != nullptr)
                for (const std::string& v : a.values(o.name)) out += "=" + v;
            out += " ";
        }
    out += "|";
    for (const std::string& op : a.operands) out += " " + op;
    return out;
}

TEST(CliArgs, ParsesByTheTable) {
    const struct {
        const cli::command* c;
        std::vector<std::string> args;
        const char* gives;
    } cases[] = {
        {&among, {}, "|"},
        {&among, {"--file", "a", "x"}, "--file=a | x"},
        // A value is the next argument whatever it looks like.
        {&among, {"--file", "--help"}, "--file=--help |"},
        {&among, {"--file", "-x.bmp", "--flag"}, "--file=-x.bmp --flag |"},
        {&among, {"--file"}, "error: --file needs a value"},
        {&among, {"--file", ""}, "error: --file needs a value, not an empty one"},
        {&among, {"--maybe", ""}, "--maybe= |"},
        // Given again: the last one counts, unless the option adds up.
        {&among, {"--file", "a", "--file", "b"}, "--file=b |"},
        {&among, {"--add", "p", "--file", "a", "--add", "q"}, "--file=a --add=p=q |"},
        {&among, {"x", "--flag", "y"}, "--flag | x y"},
        {&first, {"x", "--flag", "y"}, "| x --flag y"},
        // "--" ends the options, for either kind of command, and is no operand.
        {&among, {"--", "--flag", "--help", "-h"}, "| --flag --help -h"},
        {&first, {"x", "--", "--flag"}, "| x --flag"},
        {&among, {"--flag", "--", "--"}, "--flag | --"},
        // A lone "-" is an operand (standard input's name, a folder's).
        {&among, {"-"}, "| -"},
        {&among, {"--bogus"}, "error: unknown option --bogus"},
        {&first, {"--bogus"}, "error: unknown first argument --bogus"},
        {&among, {"--flag=1"}, "error: unknown option --flag=1"},
        {&among, {"-f"}, "error: unknown option -f"},
        // The first mistake is the one said.
        {&among, {"--bogus", "--file"}, "error: unknown option --bogus"},
        {&among, {"--file", "", "--bogus"}, "error: --file needs a value, not an empty one"},
        // --help anywhere before "--" wins, over mistakes too and after operands.
        {&among, {"--help"}, "help"},
        {&among, {"-h"}, "help"},
        {&among, {"--flag", "x", "--help"}, "help"},
        {&first, {"x", "y", "--help"}, "help"},
        {&first, {"x", "-h"}, "help"},
        {&among, {"--bogus", "--help"}, "help"},
        {&among, {"--file", "", "--help"}, "help"},
        {&among, {"--help", "--file"}, "help"},
        // An unknown option is taken for a switch: the word after it is not its value.
        {&among, {"--bogus", "--file", "", "--help"}, "help"},
    };
    for (const auto& c : cases) {
        std::string label = c.c->name;
        for (const auto& a : c.args) label += " [" + a + "]";
        EXPECT_EQ(parsed(*c.c, c.args), c.gives) << label;
    }
}

TEST(CliArgs, TheValueInArgvIsArgvsOwn) {
    std::string file = "--file", value = "secret", other = "x";
    char* argv[] = {file.data(), value.data(), other.data()};
    const cli::arguments a = cli::parse(among, 3, argv);
    EXPECT_EQ(a.value_in_argv("--file"), value.data());
    EXPECT_EQ(a.value_in_argv("--maybe"), nullptr);
    EXPECT_EQ(a.value("--maybe"), nullptr);
}

TEST(CliArgs, AMistakeIsTwoLinesAndStatusTwo) {
    const struct {
        const cli::command* c;
        std::string message, says;
    } cases[] = {
        {&among, "bad", "plghost among: bad\ntry 'plghost among --help'\n"},
        {&first, "bad", "plghost: bad\ntry 'plghost first --help'\n"},
        // Whatever the bytes of an argument in it, one line.
        {&among, "unknown option --x\nplghost: forged", "plghost among: unknown option --x\\x0aplghost: forged\ntry 'plghost among --help'\n"},
        {nullptr, "no command", "plghost: no command\ntry 'plghost --help'\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const int status = c.c != nullptr ? cli::fail(*c.c, c.message) : cli::fail(c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says);
        EXPECT_EQ(status, 2);
    }
}

// The options a command's --help lists are the options its table parses,
// with the same values, and the table's hidden ones are not listed.
TEST(CliArgs, EachCommandsTableIsWhatItsUsageLists) {
    const auto entries = cli::command_entries();
    const auto usages = cli::usages();
    ASSERT_EQ(entries.size(), usages.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const cli::command& c = *entries[i].line;
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, usages[i].name);
        // A build without the view lists none of its options.
        if (std::string(c.name) == "view" && !view::available()) continue;
        std::set<std::string> listed, parsed;
        for (const cli::usage_option& u : cli::parse_usage(usages[i]).options) {
            listed.insert(u.name);
            for (const cli::option& o : c.options)
                if (u.name == o.name) {
                    EXPECT_FALSE(o.hidden) << o.name;
                    // A value in capitals is a placeholder; --device's is its word.
                    if (!u.value.empty()) {
                        EXPECT_STREQ(o.value, u.value.c_str()) << o.name;
                    }
                    if (o.value == nullptr) {
                        EXPECT_EQ(u.value, "") << o.name;
                    }
                }
        }
        for (const cli::option& o : c.options)
            if (!o.hidden) parsed.insert(o.name);
        EXPECT_EQ(listed, parsed);
    }
}

} // namespace
