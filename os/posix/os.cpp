#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "os/os.h"
#include "os/own_output.h"
#include "os/process_tree.h"
#include "os/termination.h"

extern char** environ;

namespace os {

namespace {

// A path without a slash would make dlopen search the library path.
void* open_path(const std::string& path, int flags) {
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    return dlopen(where.c_str(), flags);
}

} // namespace

const bool loader_reports_refusal = false;

namespace {

constexpr char not_regular[] = "not a regular file";

// A descriptor on path that no FIFO or device holds up, or -1.
int open_without_waiting(const std::string& path) {
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    return ::open(where.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool regular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether library, loaded by path, is the file open on fd: the loader, asked
// by the descriptor's own name for a library it has loaded already, matches
// by device and inode. Taken as so where /proc cannot say.
bool loaded_from(void* library, int fd) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (::access(name.c_str(), R_OK) != 0) return true;
    void* same = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (same != nullptr) dlclose(same);
    return same == library;
}

} // namespace

std::string plugin_file_refusal(const std::string& path) {
    const int fd = open_without_waiting(path);
    if (fd < 0) return {};
    const bool ok = regular(fd);
    ::close(fd);
    return ok ? std::string() : not_regular;
}

loaded_library load_library(const std::string& path) {
    loaded_library library;
    const int fd = open_without_waiting(path);
    if (fd >= 0 && !regular(fd)) {
        ::close(fd);
        library.error = not_regular;
        return library;
    }
    library.handle = open_path(path, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* why = dlerror();
        library.error = why != nullptr ? why : "cannot load";
    } else if (fd >= 0 && !loaded_from(library.handle, fd)) {
        dlclose(library.handle);
        library.handle = nullptr;
        library.error = "changed while it was loaded: another file took its name";
    }
    if (fd >= 0) ::close(fd);
    return library;
}

void* find_symbol(void* library, const char* name) {
    return dlsym(library, name);
}

void unload_library(void* library) {
    dlclose(library);
}

std::string executable_dir() {
    const std::string self = self_executable();
    return self.empty() ? std::string(".") : std::filesystem::path(self).parent_path().string();
}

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

} // namespace

apart_end run_apart(const std::function<int()>& body) {
    apart_end end;
    void* shared = mmap(nullptr, sizeof(apart_record), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        end.how = std::string("cannot map shared memory: ") + std::strerror(errno);
        end.started = false;
        return end;
    }
    auto* record = new (shared) apart_record;
    // What the plug-in starts stays below this process, however it detaches.
    // Where that is refused (qemu-user), what it starts is found by a mark
    // in the environment it inherits, as validate finds a check's.
    const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string mark = "PLGHOST_RUN_MARK=" + std::to_string(getpid()) + "-" +
                             std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    // A signal now kills the process below and lets this one sweep up.
    const termination_hold hold;
    const pid_t parent = getpid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        end.how = std::string("cannot fork: ") + std::strerror(errno);
        munmap(shared, sizeof(apart_record));
        end.started = false;
        return end;
    }
    if (pid == 0) {
        default_signals();
        // Ended with plghost, however plghost ends; and now if it already has.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        if (!subreaper) putenv(const_cast<char*>(mark.c_str()));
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
    watch_child(pid);
    int wait_status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &wait_status, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || !WIFSTOPPED(wait_status)) break;
        // A stop of the whole group (Ctrl+Z) is continued with this process;
        // a stop of the plug-in's own would hang the run for good.
        enum { still_stopped, continued, ended } next = still_stopped;
        for (int i = 0; i < 50 && next == still_stopped; ++i) {
            int again = 0;
            const pid_t c = waitpid(pid, &again, WNOHANG | WCONTINUED | WUNTRACED);
            if (c == pid && WIFCONTINUED(again)) {
                next = continued;
            } else if (c == pid && !WIFSTOPPED(again)) {
                wait_status = again;
                next = ended;
            } else {
                usleep(10000);
            }
        }
        if (next == continued) continue;
        if (next == ended) break;
        end.stopped = true;
        end.how = signal_text(WSTOPSIG(wait_status));
        kill(pid, SIGKILL);
        while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        break;
    }
    forget_child(pid);
    const sweep_result swept = kill_descendants(getpid(), subreaper ? std::string() : mark);
    end.leftovers = swept.killed;
    end.leftovers_remain = swept.gave_up;
    const apart_record seen = *record;
    munmap(shared, sizeof(apart_record));
    if (end.stopped) return end;
    if (WIFSIGNALED(wait_status)) {
        end.how = signal_text(WTERMSIG(wait_status));
        return end;
    }
    end.status = WEXITSTATUS(wait_status);
    end.own = seen.said == 1 && end.status == seen.status;
    if (end.own && seen.own_output_error != 0) {
        end.own_output_fd = seen.own_output_fd;
        end.own_output_error = seen.own_output_error;
        return end;
    }
    if (!end.own) {
        end.how = "exit status " + std::to_string(end.status);
    } else if (seen.output_lost != 0) {
        end.broke = seen.output_lost == 3   ? "closed plghost's standard output and error"
                    : seen.output_lost == 1 ? "closed plghost's standard output"
                                            : "closed plghost's standard error";
    }
    return end;
}

// POSIX streams never translate newlines.
void binary_stdio() {}

std::string self_executable() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

std::vector<std::string> emulator_command() {
    std::vector<std::string> words;
#if defined(PLG_BUILT_FOR_EMULATION)
    const char* text = std::getenv("PLG_EMULATOR");
    for (const char* p = text != nullptr ? text : ""; *p != 0;) {
        const char* end = p + std::strcspn(p, " \t");
        if (end != p) words.emplace_back(p, end);
        p = *end != 0 ? end + 1 : end;
    }
#endif
    return words;
}

std::string ignored_emulator() {
#if defined(PLG_BUILT_FOR_EMULATION)
    return {};
#else
    const char* text = std::getenv("PLG_EMULATOR");
    return text != nullptr && text[std::strspn(text, " \t")] != 0 ? text : "";
#endif
}

bool library_resident(const std::string& path) {
    void* library = open_path(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

std::string make_temp_dir(const char* purpose) {
    // Read once, at the first call, before any plug-in is loaded: a plug-in
    // that points TMPDIR elsewhere moves nothing of plghost's.
    static const std::string base = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
    }();
    std::string pattern = base + "/plghost-" + purpose + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    // mkdtemp's 0700 passes through the umask, which a plug-in may have set.
    chmod(pattern.c_str(), 0700);
    return pattern;
}

} // namespace os
