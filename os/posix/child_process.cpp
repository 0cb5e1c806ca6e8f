// Child processes on POSIX: posix_spawn, pipes and poll for run_child, a fork
// for run_apart, and the sweep of what either leaves behind.
#include "os/child_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "os/os.h"
#include "os/own_output.h"
#include "os/process_tree.h"
#include "os/termination.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLG_OS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLG_OS_UNDER_ASAN 1
#endif

extern char** environ;

namespace os {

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

// The variables by which a child of run_child learns of the process that
// started it and of its temporary folder.
constexpr char parent_variable[] = "PLGHOST_PARENT_PID";
constexpr char temp_variable[] = "PLGHOST_CHECK_TMPDIR";
// Unique to one child, and inherited by all it starts: what finds them
// where the subreaper is missing.
constexpr char child_mark_variable[] = "PLGHOST_CHECK_MARK";
constexpr char apart_mark_variable[] = "PLGHOST_RUN_MARK";

// This process's number, a count and the time: no other child's, of this
// plghost or another.
std::string new_mark() {
    static unsigned children = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(getpid()) + "-" + std::to_string(++children) + "-" +
           std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
}

// Makes this process a child subreaper: whatever its children start and
// leave behind becomes its own child when their parent ends, however they
// detached themselves. false where that cannot be: qemu-user refuses
// (EINVAL), and there what a child leaves behind goes to init, out of the
// tree below this process, and is found by the child's mark instead.
bool become_subreaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// The entry by which kill_descendants finds a child's processes: none when
// this process is a subreaper, as all of it is then below it.
std::string sweep_mark(bool subreaper, const std::string& entry) {
    return subreaper ? std::string() : entry;
}

// What finds the processes a child leaves: this process as a subreaper, or
// a mark (entry, "NAME=value") in the environment they inherit.
class leftover_sweep {
  public:
    explicit leftover_sweep(const char* variable)
        : subreaper_(become_subreaper()), entry_(std::string(variable) + "=" + new_mark()) {}
    bool subreaper() const { return subreaper_; }
    const std::string& entry() const { return entry_; }
    sweep_result sweep() const {
        return kill_descendants(getpid(), sweep_mark(subreaper_, entry_));
    }

  private:
    bool subreaper_;
    std::string entry_;
};

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& s : words) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The child's environment: this one's, spec's extras, and what tells the
// child of its starter, its folder and its mark.
std::vector<std::string> child_environment(const child_spec& spec, const std::string& temp,
                                           const leftover_sweep& sweep) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<std::string> extras = spec.extra_env;
    extras.push_back(std::string(parent_variable) + "=" + std::to_string(getpid()));
    extras.push_back("TMPDIR=" + temp);
    extras.push_back(std::string(temp_variable) + "=" + temp);
    extras.push_back(sweep.entry());
    merge_environment(env, extras, [](char c) { return c; });
    // The mark first: a plug-in that adds to its environment does so after
    // it, so it stays at the start of what a process's environment holds.
    std::rotate(env.begin(), env.end() - 1, env.end());
    return env;
}

constexpr int child_channel_fd = 3;

// The three pipes of a child: stdout, stderr and its channel.
struct child_pipes {
    pipe_ends out, err, channel;
};

// Starts the child; 0 or the spawn's errno.
int spawn(const child_spec& spec, std::vector<std::string>& argv, std::vector<std::string>& env,
          const child_pipes& p, pid_t& pid) {
    spawn_setup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, p.out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, p.err.write.get(), 2);
    // The child holds these and nothing else this process was given: a
    // descriptor of whatever started plghost (make's job tokens, a terminal,
    // a socket) is not the child's to write to.
    if (spec.channel_args)
        posix_spawn_file_actions_adddup2(&setup.actions, p.channel.write.get(), child_channel_fd);
    posix_spawn_file_actions_addclosefrom_np(
        &setup.actions, spec.channel_args ? child_channel_fd + 1 : child_channel_fd);
    // A group of its own, so that a timeout kills whatever the child started.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    std::vector<char*> args = pointers(argv), envp = pointers(env);
    return spec.search_path
               ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp.data())
               : posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp.data());
}

bool make_pipes(child_pipes& p) {
    if (!make_pipe(p.out) || !make_pipe(p.err) || !make_pipe(p.channel)) return false;
    // The channel's write end above the standard three, so that the child's
    // 0, 1 and 2 do not replace it before it becomes the child's 3.
    if (const int above = fcntl(p.channel.write.get(), F_DUPFD_CLOEXEC, child_channel_fd);
        above >= 0)
        p.channel.write.reset(above);
    return true;
}

// One of the child's outputs, read into its sink until it closes; text is
// where the sink's text goes at the end.
struct stream {
    descriptor fd;
    child_output sink;
    std::string* text;
};

using clock = std::chrono::steady_clock;
// In seconds as a double: any time limit given, however long.
using deadline_time = std::chrono::time_point<clock, std::chrono::duration<double>>;

// A child being waited for.
struct waited_child {
    pid_t pid = -1;
    bool exited = false, timed_out = false;
    clock::time_point exited_at;
    int status = 0;
};

// Reads what the streams hold, waiting up to wait_ms; false when poll fails.
constexpr std::size_t stream_count = 3;

bool read_ready(stream (&streams)[stream_count], int wait_ms, std::string& error) {
    constexpr std::size_t count = stream_count;
    pollfd polls[count];
    for (std::size_t i = 0; i < count; ++i) polls[i] = {streams[i].fd.get(), POLLIN, 0};
    if (::poll(polls, count, wait_ms) < 0) {
        if (errno == EINTR) return true;
        error = std::string("poll: ") + std::strerror(errno);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        stream& s = streams[i];
        if (!s.fd.open() || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(s.fd.get(), buffer, sizeof buffer);
        if (n > 0)
            s.sink.add(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            s.fd.reset();
    }
    return true;
}

// Reads the streams until the child has ended and they are closed (or a
// grace after its end), or the deadline; sweeps at the child's end.
void read_until_end(waited_child& c, stream (&streams)[stream_count], deadline_time deadline,
                    const leftover_sweep& sweep, child_result& r) {
    // What is still in the pipes once the child and all it started have
    // ended is read this long, no longer (a process outside this tree could
    // hold them: one the child handed them to).
    constexpr auto grace = std::chrono::milliseconds(300);
    for (;;) {
        if (!c.exited && ::waitpid(c.pid, &c.status, WNOHANG) == c.pid) {
            c.exited = true;
            c.exited_at = clock::now();
            // None of the child's processes outlives it.
            const sweep_result swept = sweep.sweep();
            r.leftovers = swept.killed;
            r.leftovers_remain = swept.gave_up;
        }
        const bool open = std::any_of(std::begin(streams), std::end(streams),
                                      [](const stream& s) { return s.fd.open(); });
        const auto now = clock::now();
        if (c.exited && (!open || now >= c.exited_at + grace)) return;
        if (!c.exited && now >= deadline) {
            c.timed_out = true;
            return;
        }
        // Short waits: the child's end is noticed by waitpid, not only by its
        // pipes closing, which one of its processes may keep open.
        const auto limit = c.exited ? c.exited_at + grace : deadline;
        const int wait_ms = int(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count(), 1, 10));
        if (!read_ready(streams, wait_ms, r.error)) return;
    }
}

// The command line: spec's words, then the channel's.
std::vector<std::string> command_line(const child_spec& spec) {
    std::vector<std::string> argv = spec.argv;
    if (spec.channel_args)
        for (std::string& a : spec.channel_args(std::to_string(child_channel_fd)))
            argv.push_back(std::move(a));
    return argv;
}

// Starts the child with its pipes' write ends, then closes them here.
bool start(const child_spec& spec, const std::string& temp, const leftover_sweep& sweep,
           child_pipes& p, pid_t& pid, child_result& r) {
    std::vector<std::string> env = child_environment(spec, temp, sweep);
    std::vector<std::string> argv = command_line(spec);
    const int spawned = spawn(spec, argv, env, p, pid);
    p.out.write.reset();
    p.err.write.reset();
    p.channel.write.reset();
    if (spawned == 0) {
        watch_child(pid);
        return true;
    }
    r.error = argv[0] + ": " + std::strerror(spawned);
    r.not_executable = spawned == ENOEXEC;
    return false;
}

void set_end(const waited_child& c, child_result& r) {
    if (c.timed_out) {
        r.how = child_result::end::timed_out;
    } else if (WIFSIGNALED(c.status)) {
        r.how = child_result::end::signalled;
        r.code = WTERMSIG(c.status);
    } else {
        r.how = child_result::end::exited;
        r.code = WEXITSTATUS(c.status);
    }
}

// run_child's work, but for the end on a signal.
child_result run_child_once(const child_spec& spec) {
    child_result r;
    // Whatever the child starts and leaves behind is killed below.
    const leftover_sweep sweep(child_mark_variable);
    // The child's temporary files, and those of what it starts, in a folder
    // of its own that goes when the child has ended, however it ended.
    const scoped_folder temp{make_temp_dir("validate")};
    if (temp.path.empty()) {
        r.error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return r;
    }
    child_pipes p;
    if (!make_pipes(p)) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    const auto began = clock::now();
    waited_child c;
    if (!start(spec, temp.path, sweep, p, c.pid, r)) return r;
    stream streams[] = {{std::move(p.out.read), child_output(spec.out.head, spec.out.tail), &r.out},
                        {std::move(p.err.read), child_output(spec.err.head, spec.err.tail), &r.err},
                        {std::move(p.channel.read),
                         child_output(spec.channel.head, spec.channel.tail), &r.channel}};
    const deadline_time deadline = began + std::chrono::duration<double>(spec.timeout_seconds);
    read_until_end(c, streams, deadline, sweep, r);
    if (!c.exited) {
        // Timed out (or poll failed): the child and all it started go; its
        // end comes at once.
        ::kill(c.pid, SIGKILL);
        while (::waitpid(c.pid, &c.status, 0) < 0 && errno == EINTR) {
        }
        sweep.sweep();
    }
    forget_child(c.pid);
    for (stream& s : streams) {
        s.fd.reset();
        *s.text = s.sink.text();
    }
    r.seconds = std::chrono::duration<double>(clock::now() - began).count();
    set_end(c, r);
    return r;
}

} // namespace

child_result run_child(const child_spec& spec) {
    child_result r;
    {
        // A signal kills the child; then its processes are swept and its
        // folder removed here as after any end, and plghost ends.
        const termination_hold hold;
        r = run_child_once(spec);
    }
    end_if_signalled();
    return r;
}

void end_with_starter() {
    const char* parent = std::getenv(parent_variable);
    if (parent == nullptr) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) == parent) return;
    if (const char* dir = std::getenv(temp_variable); dir != nullptr) remove_tree(dir);
    std::_Exit(1);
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

// The keeper's end when its starter goes: all below it killed, the folder
// removed.
[[noreturn]] void end_everything(bool subreaper) {
    const char* mark = std::getenv(child_mark_variable);
    kill_descendants(getpid(),
                     mark == nullptr
                         ? std::string()
                         : sweep_mark(subreaper, std::string(child_mark_variable) + "=" + mark));
    if (const char* dir = std::getenv(temp_variable); dir != nullptr) remove_tree(dir);
    std::_Exit(1);
}

// The keeper waits for the worker, and ends as it ended.
[[noreturn]] void keep(pid_t worker, const sigset_t& waited, bool subreaper) {
    for (;;) {
        const int s = sigwaitinfo(&waited, nullptr);
        if (s < 0) continue;
        if (s != SIGCHLD) end_everything(subreaper);
        int status = 0;
        for (pid_t r; (r = ::waitpid(-1, &status, WNOHANG)) > 0;)
            if (r == worker) end_as(status);
    }
}

} // namespace

void keep_child() {
    const char* parent_text = std::getenv(parent_variable);
    if (parent_text == nullptr) return; // not started by run_child
    const pid_t parent = pid_t(std::strtol(parent_text, nullptr, 10));
    sigset_t waited, old;
    sigemptyset(&waited);
    for (const int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&waited, s);
    sigprocmask(SIG_BLOCK, &waited, &old);
    const bool subreaper = become_subreaper();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) end_everything(subreaper);
    // Nothing buffered is written twice.
    std::fflush(nullptr);
    const pid_t keeper = getpid();
    const pid_t worker = fork();
    if (worker < 0) {
        // No keeper then: the starter still kills what is left when this
        // process ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    if (worker > 0) keep(worker, waited, subreaper);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != keeper) std::_Exit(1);
    default_signals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void limit_address_space(unsigned long long bytes) {
#if !defined(PLG_OS_UNDER_ASAN)
    // The address sanitizer's shadow memory alone reserves terabytes of
    // address space, so its builds go without. Under qemu-user the limit is the
    // emulator's to ignore, and it does.
    // A sanitizer's run-time preloaded into this plghost, for a plug-in built
    // with one, reserves the same: it is seen by its symbols.
    if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes) return;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_AS, &limit);
#else
    (void)bytes;
#endif
}

// run_apart: the calls in a fork.
namespace {

// What the process of run_apart leaves for its parent, in memory they share.
struct apart_record {
    volatile int said = 0; // body returned and status holds its status
    volatile int status = 0;
    volatile int output_lost = 0; // bit 0: stdout, bit 1: stderr
    // plghost's own write failed there (1 or 2), with that errno.
    volatile int own_output_fd = 0;
    volatile int own_output_error = 0;
};

// The file a descriptor is open on, to tell whether it is still the same one.
struct open_file {
    bool open = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
open_file file_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}
bool same_file(const open_file& a, const open_file& b) {
    return a.open == b.open && a.dev == b.dev && a.ino == b.ino;
}

// In the calls' process: its record, and the files its stdout and stderr
// were when the calls began.
apart_record* calls_record = nullptr;
open_file calls_out, calls_err;

// plghost's own write failed: its own fault, said to the parent, unless the
// plug-in closed or replaced the descriptor (said after the calls).
void end_on_own_output_failure(int fd, int error) {
    if (calls_record == nullptr || !same_file(fd == 1 ? calls_out : calls_err, file_of(fd))) return;
    calls_record->own_output_fd = fd;
    calls_record->own_output_error = error;
    calls_record->status = own_output_status;
    calls_record->said = 1;
    _exit(own_output_status);
}

std::string signal_text(int number) {
    const char* name = sigabbrev_np(number);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
}

// In the fork: body, its status and what it lost said in the record.
[[noreturn]] void run_body(const std::function<int()>& body, apart_record* record, pid_t parent,
                           const leftover_sweep& sweep) {
    default_signals();
    // Ended with plghost, however plghost ends; and now if it already has.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // The entry's text lives in the sweep, which outlives the fork's end.
    if (!sweep.subreaper()) putenv(const_cast<char*>(sweep.entry().c_str()));
    const open_file out = file_of(1), err = file_of(2);
    calls_record = record;
    calls_out = out;
    calls_err = err;
    on_own_output_failure(end_on_own_output_failure);
    const int status = body() & 0xFF;
    std::fflush(nullptr);
    // A trace written to a descriptor the plug-in closed (or that a file
    // opened later took over) is lost, or went where it should not.
    const int lost = (out.open && (!same_file(out, file_of(1)) || std::ferror(stdout)) ? 1 : 0) |
                     (err.open && (!same_file(err, file_of(2)) || std::ferror(stderr)) ? 2 : 0);
    record->status = status;
    record->output_lost = lost;
    record->said = 1;
    _exit(status);
}

// A stop of the whole group (Ctrl+Z) is continued with this process; a stop
// of the plug-in's own would hang the run for good. true: continued; else
// wait_status holds the end when it ended meanwhile (ended set).
bool continued_soon(pid_t pid, int& wait_status, bool& ended) {
    for (int i = 0; i < 50; ++i) {
        int again = 0;
        const pid_t c = waitpid(pid, &again, WNOHANG | WCONTINUED | WUNTRACED);
        if (c == pid && WIFCONTINUED(again)) return true;
        if (c == pid && !WIFSTOPPED(again)) {
            wait_status = again;
            ended = true;
            return false;
        }
        usleep(10000);
    }
    return false;
}

// Waits for the fork's end; a stop that lasts ends it.
void wait_apart(pid_t pid, int& wait_status, apart_end& end) {
    for (;;) {
        const pid_t r = waitpid(pid, &wait_status, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || !WIFSTOPPED(wait_status)) return;
        bool ended = false;
        if (continued_soon(pid, wait_status, ended)) continue;
        if (ended) return;
        end.stopped = true;
        end.how = signal_text(WSTOPSIG(wait_status));
        kill(pid, SIGKILL);
        while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
}

// The end as the record and the wait status tell it.
void read_apart_end(const apart_record& seen, int wait_status, apart_end& end) {
    if (end.stopped) return;
    if (WIFSIGNALED(wait_status)) {
        end.how = signal_text(WTERMSIG(wait_status));
        return;
    }
    end.status = WEXITSTATUS(wait_status);
    end.own = seen.said == 1 && end.status == seen.status;
    if (end.own && seen.own_output_error != 0) {
        end.own_output_fd = seen.own_output_fd;
        end.own_output_error = seen.own_output_error;
        return;
    }
    if (!end.own) {
        end.how = "exit status " + std::to_string(end.status);
    } else if (seen.output_lost != 0) {
        end.broke = seen.output_lost == 3   ? "closed plghost's standard output and error"
                    : seen.output_lost == 1 ? "closed plghost's standard output"
                                            : "closed plghost's standard error";
    }
}

apart_end not_started(std::string how) {
    apart_end end;
    end.how = std::move(how);
    end.started = false;
    return end;
}

} // namespace

apart_end run_apart(const std::function<int()>& body) {
    void* shared = mmap(nullptr, sizeof(apart_record), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return not_started(std::string("cannot map shared memory: ") + std::strerror(errno));
    auto* record = new (shared) apart_record;
    // What the plug-in starts stays below this process, however it detaches;
    // where that is refused (qemu-user), it is found by the mark.
    const leftover_sweep sweep(apart_mark_variable);
    // A signal now kills the process below and lets this one sweep up.
    const termination_hold hold;
    const pid_t parent = getpid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        munmap(shared, sizeof(apart_record));
        return not_started(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) run_body(body, record, parent, sweep);
    watch_child(pid);
    apart_end end;
    int wait_status = 0;
    wait_apart(pid, wait_status, end);
    forget_child(pid);
    const sweep_result swept = sweep.sweep();
    end.leftovers = swept.killed;
    end.leftovers_remain = swept.gave_up;
    const apart_record seen = *record;
    munmap(shared, sizeof(apart_record));
    read_apart_end(seen, wait_status, end);
    return end;
}

apart_value made_once(const char*, const std::function<std::string()>& make) {
    // The fork keeps what this process made.
    return {make(), true};
}

} // namespace os
