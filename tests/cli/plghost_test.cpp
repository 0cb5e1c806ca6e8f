// plghost's command line as a person types it: help, version, and every bad
// command line of every command (what plghost does as a program, its trace,
// files and errors, is tests/e2e's, on every build).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "os/os.h"
#include "plg.h"
#include "temp_dir.h"
#include "test_paths.h"

extern char** environ;

namespace {

struct result {
    int status = -1;
    std::string out, err;
    long peak_kib = 0; // the process's peak resident memory
};

class Plghost : public ::testing::Test {
  protected:
    // Runs plghost with args; settings go to this test's folder unless the
    // arguments name their own.
    result run(std::vector<std::string> args, const std::vector<std::string>& env_extra = {},
               const std::string& cwd = {}) {
        args.insert(args.begin(), PLGHOST);
        // An emulated build's plghost runs under the emulator, as its tests do.
        const std::vector<std::string> emulator = os::emulator_command();
        args.insert(args.begin(), emulator.begin(), emulator.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env_text.emplace_back(*e);
        env_text.push_back("XDG_CONFIG_HOME=" + dir_.file("config"));
        for (const auto& e : env_extra) env_text.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = dir_.file("stdout"), err = dir_.file("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = 0;
        result r;
        const int spawned =
            posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        if (spawned == 0) {
            int status = 0;
            rusage usage{};
            wait4(pid, &status, 0, &usage);
            r.peak_kib = usage.ru_maxrss;
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = read_text(out);
        r.err = read_text(err);
        if (spawned != 0)
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned)
                          << (spawned == ENOEXEC ? " (PLG_EMULATOR must name the emulator)" : "");
        return r;
    }

    std::string settings() const { return dir_.file("settings.ini"); }

    temp_dir dir_;
};

TEST_F(Plghost, HelpAndVersion) {
    const result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: plghost run"), std::string::npos);
    const result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("plghost ", 0), 0u);
    // "--" ends the options, of every command that takes a plug-in.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", "--settings", settings(), "--", PLAIN_PLUGIN, "valid"},
          {"validate", "--only", "exports", "--", PLAIN_PLUGIN},
          {"info", "--json", "--", PLAIN_PLUGIN}}) {
        SCOPED_TRACE(args[0]);
        const result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A command's --help anywhere before "--", among its options, after its
// operands or after a mistake, prints its usage alone and does nothing else.
TEST_F(Plghost, HelpAnywhereBeforeTheEndOfOptions) {
    const std::string work = dir_.file("work");
    std::filesystem::create_directory(work);
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"run", "--help"}},
        {{"run", "--settings", "s.ini", "--help"}},
        {{"run", PLUGIN_PATH, "paint", "--help"}},
        {{"run", "--canvas", "", "-h"}},
        {{"demo", "--out-dir", "d", "--help"}},
        {{"demo", "--bogus", "-h"}},
        {{"validate", "--help"}},
        {{"validate", "--quiet", "--help"}},
        {{"validate", "--json", "r.json", PLUGIN_PATH, "--help"}},
        {{"validate", "--bogus", "--help"}},
        {{"info", "--help"}},
        {{"info", "--json", "--help"}},
        {{"info", PLUGIN_PATH, "--help"}},
        {{"view", "--help"}},
        {{"view", "--scale", "2", "--help"}},
        {{"view", "--canvas", "", PLUGIN_PATH, "--help"}},
        {{"new", "--help"}},
        {{"new", "p", "--help"}},
        {{"new", "--with-settings", "-h", "p"}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        const result r = run(c.args, {}, work);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: plghost " + c.args[0] + " ", 0), 0u) << r.out;
        // Its own usage alone: the whole help ends its synopses so.
        EXPECT_EQ(r.out.find("plghost --version"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_empty(work));
    }
}

// Every bad command line of every command: exit status 2, nothing on stdout,
// nothing written, and on stderr the one line of what is wrong, then where
// to read more. @P stands for the plug-in, @D for this test's folder.
TEST_F(Plghost, EveryBadCommandLineOfEveryCommand) {
    const std::string work = dir_.file("work");
    std::filesystem::create_directory(work);
    const std::string forged = "\nplghost: forged", escaped = "\\x0aplghost: forged";
    const struct {
        std::vector<std::string> args;
        std::string says; // after "plghost: " or "plghost COMMAND: "
    } cases[] = {
        {{}, "no command"},
        {{"fly"}, "unknown command fly"},
        {{"run"}, "run needs a plug-in"},
        {{"run", "--canvas-bytes", "many", "@P"}, "--canvas-bytes takes a 32-bit integer"},
        {{"run", "@P", "tap:1"}, "bad call tap:1 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:1,99999999999"},
         "bad call tap:1,99999999999: 99999999999 is out of range (a 32-bit integer)"},
        {{"run", "@P", "tap:-2147483649,1"},
         "bad call tap:-2147483649,1: -2147483649 is out of range (a 32-bit integer)"},
        // One rule for spaces: none, before or after either number.
        {{"run", "@P", "tap: 200,100"},
         "bad call tap: 200,100 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:200 ,100"},
         "bad call tap:200 ,100 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:200, 100"},
         "bad call tap:200, 100 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "tap:0x10,1"},
         "bad call tap:0x10,1 (tap:X,Y takes two integers and a comma, no spaces)"},
        {{"run", "@P", "jump"}, "unknown call jump"},
        {{"run", "@P", "tap" + forged}, "unknown call tap" + escaped},
        {{"run", "--frobnicate", "@P"}, "unknown option --frobnicate"},
        {{"run", "--frob" + forged, "@P"}, "unknown option --frob" + escaped},
        {{"run", "--canvas", "", "@P"}, "--canvas needs a value, not an empty one"},
        {{"run", "--out", "", "@P"}, "--out needs a value, not an empty one"},
        {{"run", "--settings", "", "@P"}, "--settings needs a value, not an empty one"},
        {{"run", "--host-key", "", "@P"}, "--host-key needs a value, not an empty one"},
        {{"run", "--canvas-bytes", "", "@P"}, "--canvas-bytes needs a value, not an empty one"},
        {{"run", "--random", "", "@P"}, "--random needs a value, not an empty one"},
        {{"run", "--canvas"}, "--canvas needs a value"},
        {{"run", "--random", "0", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "1000001", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "-3", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "9 ", "@P"}, "--random takes a number of calls from 1 to 1000000"},
        {{"run", "--random", "9", "--seed", "-1", "@P"},
         "--seed takes an integer from 0 to 18446744073709551615"},
        {{"run", "--random", "9", "--seed", "18446744073709551616", "@P"},
         "--seed takes an integer from 0 to 18446744073709551615"},
        {{"run", "--random", "9", "--seed", "0x10", "@P"},
         "--seed takes an integer from 0 to 18446744073709551615"},
        {{"run", "--seed", "3", "@P"}, "--seed goes with --random N"},
        {{"run", "--random", "9", "@P", "paint"},
         "--random makes the calls itself: no CALL after the plug-in (paint)"},
        {{"run", "--random"}, "--random needs a value"},
        // After "--" an option's name is an operand: here a call.
        {{"run", "--", "@P", "--canvas", "x"}, "unknown call --canvas"},
        {{"run", "@P", "--", "--help"}, "unknown call --help"},
        {{"demo", "--out-dir"}, "--out-dir needs a value"},
        {{"demo", "--out-dir", ""}, "--out-dir needs a value, not an empty one"},
        {{"demo", "--bogus"}, "unknown demo argument --bogus"},
        {{"demo", "--out-dir" + forged}, "unknown demo argument --out-dir" + escaped},
        {{"demo", "pictures"}, "unknown demo argument pictures"},
        {{"demo", "--", "--force"}, "unknown demo argument --force"},
        {{"validate"}, "validate needs a plug-in"},
        {{"validate", "--bogus", "@P"}, "unknown option --bogus"},
        {{"validate", "--seed"}, "--seed needs a value"},
        {{"validate", "--seed", "-3", "@P"}, "--seed takes a non-negative integer"},
        {{"validate", "--seed", "x", "@P"}, "--seed takes a non-negative integer"},
        {{"validate", "--seed", "", "@P"}, "--seed needs a value, not an empty one"},
        {{"validate", "--timeout", "0", "@P"}, "--timeout takes seconds, up to 3600"},
        {{"validate", "--timeout", "", "@P"}, "--timeout needs a value, not an empty one"},
        {{"validate", "--only", "no-such-check", "@P"}, "no check is left by --only no-such-check --skip "},
        {{"validate", "--only", "exports", "--skip", "exp*", "@P"},
         "no check is left by --only exports --skip exp*"},
        {{"validate", "--only", "", "@P"}, "--only needs a value, not an empty one"},
        {{"validate", "--skip", "", "@P"}, "--skip needs a value, not an empty one"},
        {{"validate", "@D/no-such.plg"}, "no such plug-in file: @D/no-such.plg"},
        {{"validate", "--device", "strongarm", "@P"}, "--device takes armv4 or armv5te"},
        {{"validate", "--device", "@P"}, "--device takes armv4 or armv5te"},
        // An empty --json would write no report and pass.
        {{"validate", "--json", "", "@P"}, "--json needs a value, not an empty one"},
        {{"validate", "--json"}, "--json needs a value"},
        {{"validate", "--", "--list"}, "no such plug-in file: --list"},
        {{"validate", "--", "--help"}, "no such plug-in file: --help"},
        {{"validate", "--child", "exports", "@P", "@P"}, "a check's child takes one plug-in"},
        {{"validate", "--child", "", "@P"}, "--child needs a value, not an empty one"},
        {{"info"}, "info needs a plug-in"},
        {{"info", "--bogus", "@P"}, "unknown option --bogus"},
        {{"info", "@P", "@P"}, "one plug-in at a time"},
        {{"info", "@D/no-such.plg"}, "no such plug-in file: @D/no-such.plg"},
        {{"info", "--timeout", "0", "@P"}, "--timeout takes seconds, up to 3600"},
        {{"info", "--timeout"}, "--timeout needs a value"},
        {{"info", "--", "--json"}, "no such plug-in file: --json"},
        {{"info", "--load-child", ""}, "--load-child needs a value, not an empty one"},
#if PLG_VIEW_BUILT
        {{"view"}, "view needs a plug-in"},
        {{"view", "--scale", "0", "@P"}, "--scale takes a whole number from 1 to 16"},
        {{"view", "--scale", "17", "@P"}, "--scale takes a whole number from 1 to 16"},
        {{"view", "--scale", "2x", "@P"}, "--scale takes a whole number from 1 to 16"},
        {{"view", "--submenu-origin", "5", "@P"},
         "--submenu-origin takes X,Y, two integers of at most 1000000 either way"},
        {{"view", "--submenu-origin", "5,", "@P"},
         "--submenu-origin takes X,Y, two integers of at most 1000000 either way"},
        {{"view", "--submenu-origin", "1,9999999", "@P"},
         "--submenu-origin takes X,Y, two integers of at most 1000000 either way"},
        {{"view", "--scale"}, "--scale needs a value"},
        {{"view", "@P", "paint"}, "one plug-in and nothing after it: paint"},
        {{"view", "--fail-attach", "@P"}, "unknown option --fail-attach"},
        {{"view", "--frob" + forged, "@P"}, "unknown option --frob" + escaped},
        // The empty values run refuses, refused here too.
        {{"view", "--canvas", "", "@P"}, "--canvas needs a value, not an empty one"},
        {{"view", "--settings", "", "@P"}, "--settings needs a value, not an empty one"},
        {{"view", "--scale", "", "@P"}, "--scale needs a value, not an empty one"},
        {{"view", "--submenu-origin", "", "@P"}, "--submenu-origin needs a value, not an empty one"},
        {{"view", "--", "--scale", "@P"}, "one plug-in and nothing after it: @P"},
#endif
        {{"new"}, "new needs a folder"},
        {{"new", "p", "q"}, "new takes one folder"},
        {{"new", "--bogus", "p"}, "unknown new argument --bogus"},
        {{"new", "--frob" + forged}, "unknown new argument --frob" + escaped},
        {{"new", "--", "--with-settings", "p"}, "new takes one folder"},
    };
    auto expand = [&](std::string text) {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@P", PLUGIN_PATH},
                                          std::pair<std::string, std::string>{"@D", dir_.path()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    };
    const std::set<std::string> shared_prefix = {"run", "demo", "new"};
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(expand(a));
        std::string label;
        for (const auto& a : args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        const bool known = !args.empty() && args[0] != "fly";
        const std::string command = known ? args[0] : "";
        const std::string says =
            (command.empty() || shared_prefix.count(command) ? "plghost: " : "plghost " + command + ": ") +
            expand(c.says) + "\ntry 'plghost " + (command.empty() ? "" : command + " ") + "--help'\n";
        const result r = run(args, {}, work);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, says);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(work));
        EXPECT_FALSE(std::filesystem::exists(dir_.file("config")));
    }
}

} // namespace
