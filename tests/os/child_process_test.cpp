// The process runner: how a child ended, what of its output is kept, its
// channel and nothing else of this process's descriptors, its time limit,
// its temporary folder, and what it left running, each over a /bin/sh script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "os/child_process.h"

namespace {

using end = os::child_result::end;

os::child_spec shell(const std::string& script) {
    os::child_spec spec;
    spec.argv = {"/bin/sh", "-c", script};
    spec.timeout_seconds = 20;
    return spec;
}

TEST(OsChildProcess, TellsHowTheChildEndedAndKeepsWhatItWrote) {
    const struct {
        const char* name;
        std::string script;
        end how;
        int code;
        std::string out, err;
    } cases[] = {
        {"an exit status", "echo out; echo err >&2; exit 7", end::exited, 7, "out\n", "err\n"},
        {"a signal", "kill -SEGV $$", end::signalled, SIGSEGV, "", ""},
        {"stdin is empty", "cat; echo read", end::exited, 0, "read\n", ""},
        {"the extra environment", "echo \"$PLG_TEST_EXTRA\"", end::exited, 0, "given\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        os::child_spec spec = shell(c.script);
        spec.extra_env = {"PLG_TEST_EXTRA=given"};
        const os::child_result r = os::run_child(spec);
        EXPECT_EQ(r.how, c.how);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.leftovers, 0u);
    }
}

// A flood is kept as its head and its tail, however much it writes.
TEST(OsChildProcess, KeepsTheHeadAndTheTailOfAFlood) {
    os::child_spec spec = shell("i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done");
    spec.out = {6, 16};
    const os::child_result r = os::run_child(spec);
    EXPECT_EQ(r.how, end::exited);
    EXPECT_EQ(r.out.substr(0, 6), "line0\n");
    EXPECT_NE(r.out.find("bytes left out ...]\nline19999\n"), std::string::npos) << r.out;
}

// The channel is the child's descriptor named on its command line; no other
// descriptor of this process reaches the child.
TEST(OsChildProcess, GivesTheChildItsChannelAndNothingElseOfThisProcess) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Inheritable, as one a caller of plghost left, and apart from the
    // child's own 0 to 3.
    const int above = ::fcntl(fds[1], F_DUPFD, 10);
    ASSERT_GE(above, 10);
    ::close(fds[1]);
    fds[1] = above;
    const std::string stray = std::to_string(fds[1]);
    os::child_spec spec =
        shell("echo \"$0 $1\" >&\"$1\"; (echo stray >&" + stray + ") 2>/dev/null || echo refused");
    spec.channel_args = [](const std::string& channel) {
        return std::vector<std::string>{"--channel", channel};
    };
    const os::child_result r = os::run_child(spec);
    ::close(fds[1]);
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    EXPECT_EQ(r.channel, "--channel 3\n");
    EXPECT_EQ(r.out, "refused\n");
    EXPECT_EQ(n, 0) << "the child wrote to a descriptor it was not given";
}

// A time limit ends the child and what it started; what a child that ended
// by itself left running is ended and counted; its temporary folder goes.
TEST(OsChildProcess, EndsWhatOutlivesItsTimeAndCountsWhatTheChildLeft) {
    os::child_spec slow = shell("sleep 30");
    slow.timeout_seconds = 0.3;
    const os::child_result timed = os::run_child(slow);
    EXPECT_EQ(timed.how, end::timed_out);
    EXPECT_LT(timed.seconds, 10);

    const os::child_result left = os::run_child(shell("echo \"$TMPDIR\"; sleep 30 & exit 0"));
    EXPECT_EQ(left.how, end::exited);
    EXPECT_EQ(left.leftovers, 1u);
    EXPECT_LT(left.seconds, 10);
    const std::string temp = left.out.substr(0, left.out.find('\n'));
    EXPECT_FALSE(temp.empty());
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(temp, ec)) << temp;
}

TEST(OsChildProcess, SaysWhyAProgramCouldNotStart) {
    os::child_spec spec;
    spec.argv = {"/nonexistent/plg-test-program"};
    spec.timeout_seconds = 20;
    const os::child_result r = os::run_child(spec);
    // Where the spawn cannot report a failed exec (qemu-user runs the child
    // of posix_spawn as a fork), the child ends with status 127.
    if (r.how == end::exited) {
        EXPECT_EQ(r.code, 127);
    } else {
        EXPECT_EQ(r.how, end::not_started);
        EXPECT_EQ(r.error.rfind("/nonexistent/plg-test-program: ", 0), 0u) << r.error;
    }
}

} // namespace
