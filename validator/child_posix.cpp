// Child processes with a time limit and a report channel of their own:
// posix_spawn, pipes and poll.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "validator/child_output.h"
#include "validator/harness.h"
#include "validator/process.h"
#include "os/process_tree.h"

extern char** environ;

namespace os {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether this process is a child subreaper. qemu-user refuses to make one
// (EINVAL): there what a check leaves behind goes to init, out of the tree
// below this process, and is found by the check's mark instead.
bool subreaper = false;

void remove_tree(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // What is read-only inside goes too.
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// The variables by which a child learns of the process that started it and
// of its temporary folder. (Its report channel is named on its command line:
// a plug-in looking for it in the environment finds nothing.)
constexpr char parent_variable[] = "PLGHOST_PARENT_PID";
constexpr char temp_variable[] = "PLGHOST_CHECK_TMPDIR";
// Unique to one check's child, and inherited by all it starts: what finds
// them where the subreaper is missing.
constexpr char mark_variable[] = "PLGHOST_CHECK_MARK";

// The check's mark, as its environment holds it, where it is needed.
std::string mark_entry() {
    const char* mark = std::getenv(mark_variable);
    return subreaper || mark == nullptr ? std::string() : std::string(mark_variable) + "=" + mark;
}

} // namespace

child_outcome run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, double timeout_seconds) {
    child_outcome outcome;
    // Whatever the child starts and leaves behind becomes this process's own
    // child when its parent ends, however it detached itself (a session or a
    // group of its own), and is killed below.
    subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    // The child's temporary files, and those of what it starts, in a folder
    // of its own that goes when the child has ended, however it ended.
    const std::string temp_dir = make_temp_dir("validate");
    if (temp_dir.empty()) {
        outcome.error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return outcome;
    }
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(report_pipe, O_CLOEXEC) != 0) {
        outcome.error = std::string("pipe: ") + std::strerror(errno);
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &report_pipe[0],
                        &report_pipe[1]})
            close_fd(*fd);
        remove_tree(temp_dir);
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
    extras.push_back(std::string(parent_variable) + "=" + std::to_string(getpid()));
    extras.push_back("TMPDIR=" + temp_dir);
    extras.push_back(std::string(temp_variable) + "=" + temp_dir);
    // This process's number, a count and the time: no other check's, of
    // this validator or another.
    static unsigned checks = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string mark = std::to_string(getpid()) + "-" + std::to_string(++checks) + "-" +
                             std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    extras.push_back(std::string(mark_variable) + "=" + mark);
    for (const std::string& extra : extras) {
        const auto equals = extra.find('=');
        if (equals == std::string::npos || equals == 0) continue; // not NAME=value
        const std::string name = extra.substr(0, equals + 1);
        std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        env_strings.push_back(extra);
    }
    // The mark first: a plug-in that adds to its environment does so after
    // it, so it stays at the start of what a process's environment holds.
    std::rotate(env_strings.begin(), env_strings.end() - 1, env_strings.end());
    const std::string own_mark = subreaper ? std::string() : std::string(mark_variable) + "=" + mark;
    std::vector<char*> envp, argv;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = emulator_command();
    const bool emulated = !arg_strings.empty();
    arg_strings.push_back(program);
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    outcome.token = new_report_token();
    arg_strings.push_back(report_option);
    arg_strings.push_back(std::to_string(report_pipe[1]) + ":" + outcome.token);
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
    // The emulator may be named without its folder.
    const int spawned = emulated ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                                 : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(report_pipe[1]);
    if (spawned != 0) {
        outcome.error = std::string(argv[0]) + ": " + std::strerror(spawned);
        if (spawned == ENOEXEC && !emulated)
            outcome.error += " (a program for another processor? PLG_EMULATOR must name the "
                             "emulator that runs it)";
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        close_fd(report_pipe[0]);
        remove_tree(temp_dir);
        return outcome;
    }

    using clock = std::chrono::steady_clock;
    const auto deadline = start + std::chrono::duration<double>(timeout_seconds);
    // What is still in the pipes once the child and all it started have
    // ended is read this long, no longer (a process outside this tree could
    // hold them: one the plug-in handed them to).
    constexpr auto grace = std::chrono::milliseconds(300);
    bool timed_out = false, exited = false;
    clock::time_point exited_at;
    int status = 0;
    int fds[3] = {out_pipe[0], err_pipe[0], report_pipe[0]};
    child_output sinks[3] = {child_output(256 << 10, 256 << 10), child_output(256 << 10, 256 << 10),
                             child_output(64 << 10, 1 << 20)};
    for (;;) {
        if (!exited) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                exited_at = clock::now();
                // Nothing the child started outlives it.
                outcome.leftovers = kill_descendants(getpid(), own_mark);
            }
        }
        const bool open = fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0;
        const auto now = clock::now();
        if (exited) {
            if (!open || now >= exited_at + grace) break;
        } else if (now >= deadline) {
            timed_out = true;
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
        // Timed out (or poll failed): the child and all it started go; its
        // end comes at once.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        kill_descendants(getpid(), own_mark);
    }
    remove_tree(temp_dir);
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
        if (std::to_string(getppid()) != parent) {
            if (const char* dir = std::getenv(temp_variable); dir != nullptr) remove_tree(dir);
            std::_Exit(1);
        }
    }
    unsigned long long fd = 0;
    if (!adopted_channel(fd) || fd > 1u << 30 || fcntl(int(fd), F_GETFD) < 0) return nullptr;
    // Not for what the child starts.
    fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return fdopen(int(fd), "w");
}

// /proc/self/cmdline is argv's own memory, blanked already.
void forget_in_command_line(const std::string&) {}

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

namespace {

// Ends as the worker ended: with its exit status, or with its signal.
[[noreturn]] void end_as(int status) {
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        // The worker has dumped its core already, if any.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        std::signal(number, SIG_DFL);
        sigset_t just;
        sigemptyset(&just);
        sigaddset(&just, number);
        sigprocmask(SIG_UNBLOCK, &just, nullptr);
        ::raise(number);
        std::_Exit(128 + number);
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

// The check runs in a worker process below this one, which stays behind as
// its keeper, runs no plug-in code and only waits. A crash ends the worker,
// and the keeper, with its signal. The keeper is a child subreaper, so that
// whatever the plug-in starts stays below it even when it detaches itself;
// when the validator goes (killed, a Ctrl+C), the keeper hears of it and
// kills all of that and removes the check's temporary folder, which the
// validator would have done. Otherwise the validator does, once the keeper
// has ended.
void prepare_child() {
    const char* parent_text = std::getenv(os::parent_variable);
    if (parent_text == nullptr) return; // not started by run_child
    const pid_t parent = pid_t(std::strtol(parent_text, nullptr, 10));
    sigset_t waited, old;
    sigemptyset(&waited);
    for (const int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&waited, s);
    sigprocmask(SIG_BLOCK, &waited, &old);
    os::subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto end_everything = [] {
        os::kill_descendants(getpid(), os::mark_entry());
        if (const char* dir = std::getenv(os::temp_variable); dir != nullptr) os::remove_tree(dir);
        std::_Exit(1);
    };
    if (getppid() != parent) end_everything();
    // Nothing buffered is written twice.
    std::fflush(nullptr);
    const pid_t keeper = getpid();
    const pid_t worker = fork();
    if (worker < 0) {
        // No keeper then: the validator still kills what is left when this
        // process ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    if (worker == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != keeper) std::_Exit(1);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    for (;;) {
        const int s = sigwaitinfo(&waited, nullptr);
        if (s < 0) continue;
        if (s != SIGCHLD) end_everything();
        int status = 0;
        for (pid_t r; (r = ::waitpid(-1, &status, WNOHANG)) > 0;)
            if (r == worker) end_as(status);
    }
}

} // namespace validate
