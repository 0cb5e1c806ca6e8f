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
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "os/os.h"
#include "os/process_tree.h"
#include "os/termination.h"
#include "validator/child_common.h"
#include "validator/children.h"
#include "validator/fault_watch.h"
#include "validator/report_channel.h"
#include "validator/surface.h"

extern char** environ;

namespace validate {

namespace {

// A descriptor, closed with its owner.
class descriptor {
  public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    descriptor(descriptor&& o) noexcept : fd_(o.release()) {}
    descriptor& operator=(descriptor&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~descriptor() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A pipe's two ends, both close-on-exec.
struct pipe_ends {
    descriptor read, write;
};
bool make_pipe(pipe_ends& p) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

void remove_tree(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // What is read-only inside goes too.
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// A folder removed with its owner, whatever is inside.
struct scoped_folder {
    std::string path;
    ~scoped_folder() {
        if (!path.empty()) remove_tree(path);
    }
};

// The spawn's file actions and attributes, destroyed with their owner.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    spawn_setup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

// Makes this process a child subreaper: whatever its children start and
// leave behind becomes its own child when their parent ends, however they
// detached themselves. false where that cannot be: qemu-user refuses
// (EINVAL), and there what a check leaves behind goes to init, out of the
// tree below this process, and is found by the check's mark instead.
bool become_subreaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// The variables by which a child learns of the process that started it and
// of its temporary folder. (Its report channel is named on its command line:
// a plug-in looking for it in the environment finds nothing.)
constexpr char parent_variable[] = "PLGHOST_PARENT_PID";
constexpr char temp_variable[] = "PLGHOST_CHECK_TMPDIR";
// Unique to one check's child, and inherited by all it starts (the plug-in's
// processes): what finds them where the subreaper is missing.
constexpr char mark_variable[] = "PLGHOST_CHECK_MARK";

// The entry by which kill_descendants finds the plug-in's processes: none when
// this process is a subreaper, as all of it is then below it.
std::string mark_entry(bool subreaper, const char* mark) {
    return subreaper || mark == nullptr ? std::string() : std::string(mark_variable) + "=" + mark;
}

// One of the child's outputs, read into its sink until it closes; text is
// where the sink's text goes at the end.
struct stream {
    descriptor fd;
    child_output sink;
    std::string* text;
};

// This process's number, a count and the time: no other check's, of this
// validator or another.
std::string new_mark() {
    static unsigned checks = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(getpid()) + "-" + std::to_string(++checks) + "-" +
           std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
}

// run_child's work, but for the end on a signal.
child_outcome run_child_once(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env, double timeout_seconds) {
    child_outcome outcome;
    // Whatever the child starts and leaves behind is killed below.
    const bool subreaper = become_subreaper();
    // The child's temporary files, and those of what it starts, in a folder
    // of its own that goes when the child has ended, however it ended.
    const scoped_folder temp{os::make_temp_dir("validate")};
    if (temp.path.empty()) {
        outcome.error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return outcome;
    }
    pipe_ends out, err, report;
    if (!make_pipe(out) || !make_pipe(err) || !make_pipe(report)) {
        outcome.error = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    // The report channel's write end above the standard three, so that the
    // child's 0, 1 and 2 do not replace it before it becomes the child's 3.
    if (const int above = fcntl(report.write.get(), F_DUPFD_CLOEXEC, 3); above >= 0)
        report.write.reset(above);
    constexpr int child_report_fd = 3;

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<std::string> extras = extra_env;
    extras.push_back(std::string(parent_variable) + "=" + std::to_string(getpid()));
    extras.push_back("TMPDIR=" + temp.path);
    extras.push_back(std::string(temp_variable) + "=" + temp.path);
    const std::string mark = new_mark();
    extras.push_back(std::string(mark_variable) + "=" + mark);
    merge_environment(env_strings, extras, [](char c) { return c; });
    // The mark first: a plug-in that adds to its environment does so after
    // it, so it stays at the start of what a process's environment holds.
    std::rotate(env_strings.begin(), env_strings.end() - 1, env_strings.end());
    const std::string own_mark = mark_entry(subreaper, mark.c_str());
    std::vector<char*> envp, argv;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = os::emulator_command();
    const bool emulated = !arg_strings.empty();
    arg_strings.push_back(program);
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    outcome.token = new_report_token();
    arg_strings.push_back(report_option);
    arg_strings.push_back(std::to_string(child_report_fd) + ":" + outcome.token);
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = 0;
    {
        spawn_setup setup;
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
        posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
        // The child holds these four and nothing else this process was
        // given: a descriptor of whatever started the validator (make's job
        // tokens, a terminal, a socket) is not the plug-in's to write to.
        posix_spawn_file_actions_adddup2(&setup.actions, report.write.get(), child_report_fd);
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, child_report_fd + 1);
        // A group of its own, so that a timeout kills whatever the child started.
        posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&setup.attr, 0);
        // The emulator may be named without its folder.
        spawned = emulated ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(),
                                          envp.data())
                           : posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(),
                                         envp.data());
    }
    out.write.reset();
    err.write.reset();
    report.write.reset();
    if (spawned == 0) os::watch_child(pid);
    if (spawned != 0) {
        outcome.error = std::string(argv[0]) + ": " + std::strerror(spawned);
        if (spawned == ENOEXEC && !emulated)
            outcome.error += " (a program for another processor? PLG_EMULATOR must name the "
                             "emulator that runs it)";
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
    stream streams[] = {{std::move(out.read), output_sink(), &outcome.out},
                        {std::move(err.read), output_sink(), &outcome.err},
                        {std::move(report.read), report_sink(), &outcome.report}};
    constexpr std::size_t count = std::size(streams);
    for (;;) {
        if (!exited) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                exited_at = clock::now();
                // None of the plug-in's processes outlives the child.
                const os::sweep_result swept = os::kill_descendants(getpid(), own_mark);
                outcome.leftovers = swept.killed;
                outcome.leftovers_remain = swept.gave_up;
            }
        }
        const bool open = std::any_of(std::begin(streams), std::end(streams),
                                      [](const stream& s) { return s.fd.open(); });
        const auto now = clock::now();
        if (exited) {
            if (!open || now >= exited_at + grace) break;
        } else if (now >= deadline) {
            timed_out = true;
            break;
        }
        // Short waits: the child's end is noticed by waitpid, not only by its
        // pipes closing, which one of the plug-in's processes may keep open.
        const auto limit = exited ? exited_at + grace : deadline;
        const int wait_ms = int(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count(), 1, 10));
        pollfd polls[count];
        for (std::size_t i = 0; i < count; ++i) polls[i] = {streams[i].fd.get(), POLLIN, 0};
        const int ready = ::poll(polls, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            outcome.error = std::string("poll: ") + std::strerror(errno);
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            stream& s = streams[i];
            if (!s.fd.open() || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                s.sink.add(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                s.fd.reset();
            }
        }
    }
    if (!exited) {
        // Timed out (or poll failed): the child and all it started go; its
        // end comes at once.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        os::kill_descendants(getpid(), own_mark);
    }
    os::forget_child(pid);
    for (stream& s : streams) {
        s.fd.reset();
        *s.text = s.sink.text();
    }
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

} // namespace

child_outcome run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, double timeout_seconds) {
    child_outcome outcome;
    {
        // A signal kills the child; then its processes are swept and its
        // folder removed here as after any end, and the validator ends.
        const os::termination_hold hold;
        outcome = run_child_once(program, args, extra_env, timeout_seconds);
    }
    os::end_if_signalled();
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
namespace {

int fault_channel = -1;

void write_all(const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fault_channel, text, n);
        if (w <= 0) return;
        text += w;
        n -= std::size_t(w);
    }
}

// The fault's place, said before the process dies of it: the handler resets
// itself, and the faulting instruction runs again with no handler.
void note_fault(int, siginfo_t* info, void* context) {
    access how = access::unknown;
#if defined(__x86_64__) || defined(__i386__)
    // The page fault's error code: bit 1 set for a write.
    const auto* uc = static_cast<const ucontext_t*>(context);
    how = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? access::write : access::read;
#else
    (void)context;
#endif
    // In a guard page of what the plug-in was given; else at a record's or a
    // canvas's address above 4 GiB cut to 32 bits.
    char text[240];
    std::size_t n = fault_text(info->si_addr, how, text, sizeof text);
    if (n == 0 && truncated_pointer(reinterpret_cast<std::uintptr_t>(info->si_addr), text, sizeof text))
        n = std::strlen(text);
    if (n == 0) return;
    static const char head[] = "\n@validate fault ";
    write_all(head, sizeof head - 1);
    write_all(text, n);
    write_all("\n", 1);
}

} // namespace

void watch_faults(std::FILE* report) {
    std::fflush(report);
    fault_channel = fileno(report);
    struct sigaction action {};
    action.sa_sigaction = note_fault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

void prepare_child() {
    const char* parent_text = std::getenv(parent_variable);
    if (parent_text == nullptr) return; // not started by run_child
    const pid_t parent = pid_t(std::strtol(parent_text, nullptr, 10));
    sigset_t waited, old;
    sigemptyset(&waited);
    for (const int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&waited, s);
    sigprocmask(SIG_BLOCK, &waited, &old);
    const bool subreaper = become_subreaper();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto end_everything = [subreaper] {
        os::kill_descendants(getpid(), mark_entry(subreaper, std::getenv(mark_variable)));
        if (const char* dir = std::getenv(temp_variable); dir != nullptr) remove_tree(dir);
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
        os::default_signals();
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
