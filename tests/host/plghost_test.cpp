// plghost's bad command lines: status 2, one line that says what is wrong and
// one that says where to read more. Everything else plghost does as a
// program is tested end to end on every build, in tests/e2e.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "os/os.h"
#include "temp_dir.h"

// Starts the built plghost as a separate process for each command line and checks its exit status,
// both outputs and the files it leaves. The fixture's run does the work: it puts the command
// together, passes on this process's environment with the settings folder replaced, sends the
// outputs to files and waits for the end. The tests are mostly tables of arguments run one after
// another in an empty folder, so that anything written by mistake is seen. Expected messages for
// bad command lines are built whole and compared exactly, including the hint on the second line.
extern char** environ;

namespace {

struct result {
    int status = -1;
    std::string out, err;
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
            waitpid(pid, &status, 0);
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

    // Gives only the path and creates nothing.
    std::string settings() const { return dir_.file("settings.ini"); }

    temp_dir dir_;
};

TEST_F(Plghost, EachBadCommandLineGetsOneLineAndWritesNothing) {
    const std::string out = dir_.file("out.bmp");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--canvas-bytes", "many", PLUGIN_PATH}, "--canvas-bytes takes a 32-bit integer"},
        {{PLUGIN_PATH, "tap:1"}, "bad call tap:1 (tap:X,Y takes two integers"},
        {{PLUGIN_PATH, "tap:1,99999999999"}, "99999999999 is out of range (a 32-bit integer)"},
        {{PLUGIN_PATH, "tap:-2147483649,1"}, "-2147483649 is out of range"},
        // One rule for spaces: none, before or after either number.
        {{PLUGIN_PATH, "tap: 200,100"}, "no spaces"},
        {{PLUGIN_PATH, "tap:200 ,100"}, "no spaces"},
        {{PLUGIN_PATH, "tap:200, 100"}, "no spaces"},
        {{PLUGIN_PATH, "tap:0x10,1"}, "two integers"},
        {{PLUGIN_PATH, "jump"}, "unknown call jump"},
        {{"--frobnicate", PLUGIN_PATH}, "unknown option --frobnicate"},
        {{"--canvas", "", PLUGIN_PATH}, "--canvas needs a value, not an empty one"},
        {{"--out", "", PLUGIN_PATH}, "--out needs a value, not an empty one"},
        {{"--settings", "", PLUGIN_PATH}, "--settings needs a value, not an empty one"},
        {{"--canvas"}, "--canvas needs a value"},
        {{"--random", "0", PLUGIN_PATH}, "--random takes a number of calls from 1 to 1000000"},
        {{"--random", "1000001", PLUGIN_PATH}, "--random takes a number of calls from 1 to"},
        {{"--random", "-3", PLUGIN_PATH}, "--random takes a number of calls"},
        {{"--random", "9 ", PLUGIN_PATH}, "--random takes a number of calls"},
        {{"--random", "9", "--seed", "-1", PLUGIN_PATH}, "--seed takes an integer from 0 to"},
        {{"--random", "9", "--seed", "18446744073709551616", PLUGIN_PATH}, "--seed takes an"},
        {{"--random", "9", "--seed", "0x10", PLUGIN_PATH}, "--seed takes an"},
        {{"--seed", "3", PLUGIN_PATH}, "--seed goes with --random N"},
        {{"--random", "9", PLUGIN_PATH, "paint"}, "no CALL after the plug-in (paint)"},
        {{"--random"}, "--random needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", "--out", out};
        if (std::find(c.args.begin(), c.args.end(), "--settings") == c.args.end()) {
            args.insert(args.end(), {"--settings", settings()});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.says);
        const result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("plghost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One line, and a second that says where to read more.
        const auto pointer = r.err.find("\ntry 'plghost --help'\n");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(pointer + 22, r.err.size()) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Arguments with control bytes in them are printed escaped, so that none can
// start a line of its own: one forged "plghost:" line each would make, were
// they printed raw.
TEST_F(Plghost, BadArgumentsArePrintedEscaped) {
    const std::string forged = "\nplghost: forged";
    const std::string escaped = "\\x0aplghost: forged";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"run", PLUGIN_PATH, "tap" + forged}, "unknown call tap" + escaped},
        {{"run", "--frob" + forged, PLUGIN_PATH}, "unknown option --frob" + escaped},
        {{"demo", "--out-dir" + forged}, "unknown demo argument --out-dir" + escaped},
        {{"new", "--frob" + forged}, "unknown new argument --frob" + escaped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.args;
        if (args[0] == "run") args.insert(args.begin() + 1, {"--settings", settings()});
        const result r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const std::string* t : {&r.out, &r.err})
            EXPECT_EQ(t->find("\nplghost: forged"), std::string::npos) << *t;
    }
}

TEST_F(Plghost, NoCommandOrAnUnknownOne) {
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"fly"}).status, 2);
}

} // namespace
