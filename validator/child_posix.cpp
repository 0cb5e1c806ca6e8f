// Child processes with a time limit and a report channel of their own:
// posix_spawn, pipes and poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_output.h"
#include "harness.h"
#include "process.h"

extern char** environ;

namespace os {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

// The variables by which a child learns of its report channel and of the
// process that started it.
constexpr char report_variable[] = "PLGHOST_REPORT_FD";
constexpr char parent_variable[] = "PLGHOST_PARENT_PID";

child_outcome run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, double timeout_seconds) {
    child_outcome outcome;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(report_pipe, O_CLOEXEC) != 0) {
        outcome.error = std::string("pipe: ") + std::strerror(errno);
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report_pipe[0],
                        &report_pipe[1]})
            close_fd(*fd);
        return outcome;
    }
    // The report channel's write end keeps its number in the child, above
    // the standard three, without FD_CLOEXEC; this process starts one child
    // at a time, so no other inherits it meanwhile.
    if (const int inherited = fcntl(report_pipe[1], F_DUPFD, 3); inherited >= 0) {
        close_fd(report_pipe[1]);
        report_pipe[1] = inherited;
    }

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<std::string> extras = extra_env;
    extras.push_back(std::string(report_variable) + "=" + std::to_string(report_pipe[1]));
    extras.push_back(std::string(parent_variable) + "=" + std::to_string(getpid()));
    for (const std::string& extra : extras) {
        const auto equals = extra.find('=');
        if (equals == std::string::npos || equals == 0) continue; // not NAME=value
        const std::string name = extra.substr(0, equals + 1);
        std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        env_strings.push_back(extra);
    }
    std::vector<char*> envp, argv;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_init(&attr);
    // A group of its own, so that a timeout kills whatever the child started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(report_pipe[1]);
    if (spawned != 0) {
        outcome.error = program + ": " + std::strerror(spawned);
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        close_fd(report_pipe[0]);
        return outcome;
    }

    using clock = std::chrono::steady_clock;
    const auto deadline = start + std::chrono::duration<double>(timeout_seconds);
    // What a process the child started may still write once the child has
    // ended is waited for this long, no longer.
    constexpr auto grace = std::chrono::milliseconds(300);
    bool timed_out = false, exited = false;
    clock::time_point exited_at;
    int status = 0;
    int fds[3] = {out_pipe[0], err_pipe[0], report_pipe[0]};
    child_output sinks[3] = {child_output(256 << 10, 256 << 10), child_output(256 << 10, 256 << 10),
                             child_output(64 << 10, 1 << 20)};
    auto kill_group = [&] {
        ::kill(-pid, SIGKILL);
        if (!exited) ::kill(pid, SIGKILL);
    };
    for (;;) {
        if (!exited) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                exited_at = clock::now();
            }
        }
        const bool open = fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0;
        const auto now = clock::now();
        if (exited) {
            if (!open) break;
            if (now >= exited_at + grace) {
                kill_group(); // what it left behind holding the pipes
                break;
            }
        } else if (now >= deadline) {
            timed_out = true;
            kill_group();
            break;
        }
        // Short waits: the child's end is noticed by waitpid, not only by
        // its pipes closing, which a process it started may keep open.
        const auto limit = exited ? exited_at + grace : deadline;
        const int wait_ms = int(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count(), 1, 10));
        pollfd polls[3];
        for (int i = 0; i < 3; ++i) polls[i] = {fds[i], POLLIN, 0};
        const int ready = ::poll(polls, 3, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            outcome.error = std::string("poll: ") + std::strerror(errno);
            kill_group();
            break;
        }
        for (int i = 0; i < 3; ++i) {
            if (fds[i] < 0 || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i].add(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fds[i]);
            }
        }
    }
    if (!exited) {
        // Killed above: its end comes at once.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (int& fd : fds) close_fd(fd);
    outcome.out = sinks[0].text();
    outcome.err = sinks[1].text();
    outcome.report = sinks[2].text();
    outcome.seconds = std::chrono::duration<double>(clock::now() - start).count();
    if (timed_out) {
        outcome.how = child_outcome::end::timed_out;
    } else if (WIFSIGNALED(status)) {
        outcome.how = child_outcome::end::signalled;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.how = child_outcome::end::exited;
        outcome.code = WEXITSTATUS(status);
    }
    return outcome;
}

std::FILE* report_channel() {
    // Killed with the validator, rather than spinning on after a Ctrl+C or a
    // test's time limit; and ended now if it is already gone.
    if (const char* parent = std::getenv(parent_variable); parent != nullptr) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (std::to_string(getppid()) != parent) std::_Exit(1);
    }
    const char* fd_text = std::getenv(report_variable);
    if (fd_text == nullptr) return nullptr;
    char* end = nullptr;
    const long fd = std::strtol(fd_text, &end, 10);
    if (*end != 0 || fd < 0 || fcntl(int(fd), F_GETFD) < 0) return nullptr;
    // Not for what the child starts.
    fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return fdopen(int(fd), "w");
}

std::string signal_name(int signal) {
    static const struct {
        int number;
        const char* name;
    } names[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGABRT, "SIGABRT"},
                 {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
                 {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGSYS, "SIGSYS"},
                 {SIGPIPE, "SIGPIPE"}, {SIGXCPU, "SIGXCPU"}, {SIGINT, "SIGINT"}};
    for (const auto& n : names)
        if (n.number == signal) return n.name;
    return "signal " + std::to_string(signal);
}

} // namespace os

namespace validate {

// A crash already ends a POSIX child with its signal.
void prepare_child() {}

} // namespace validate
