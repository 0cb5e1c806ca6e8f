#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "classlib_app.h"
#include "os.h"
#include "os_capture.h"

extern char** environ;

namespace os {

namespace {

// A path without a slash would make dlopen search the library path.
void* open_path(const std::string& path, int flags) {
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    return dlopen(where.c_str(), flags);
}

} // namespace

void* load_library(const std::string& path, std::string& error) {
    void* library = open_path(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load";
    }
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

std::string default_settings_path() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = ".config";
    }
    return (base / "plghost" / "settings.ini").string();
}

const char* plugin_file_name() {
    return "DAZ_UVAZIVAD.plg";
}

// A key file has no host key.
bool install_settings(const std::string& settings_file, const std::string&, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(settings_file);
    if (!fs::exists(file, ec)) {
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        if (ec) {
            error = "cannot create folder " + file.parent_path().string() + ": " + ec.message();
            return false;
        }
        std::ofstream create(file, std::ios::app);
        if (!create) {
            error = "cannot create " + settings_file;
            return false;
        }
    } else if (fs::is_directory(file, ec)) {
        error = settings_file + " is a directory";
        return false;
    }
    return cl_app_install_keyfile(settings_file.c_str()) != nullptr;
}

void remove_settings(const std::string& settings_file, const std::string&) {
    std::error_code ec;
    std::filesystem::remove(settings_file, ec);
}

// POSIX streams never translate newlines.
void binary_stdio() {}

// --- For plghost validate ----------------------------------------------------

std::string self_executable() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

std::vector<std::string> emulator_command() {
    std::vector<std::string> words;
    const char* text = std::getenv("PLG_EMULATOR");
    for (const char* p = text != nullptr ? text : ""; *p != 0;) {
        const char* end = p + std::strcspn(p, " \t");
        if (end != p) words.emplace_back(p, end);
        p = *end != 0 ? end + 1 : end;
    }
    return words;
}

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
    std::vector<std::string> arg_strings = emulator_command();
    const bool emulated = !arg_strings.empty();
    arg_strings.push_back(program);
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
    output_capture sinks[3] = {output_capture(256 << 10, 256 << 10),
                               output_capture(256 << 10, 256 << 10),
                               output_capture(64 << 10, 1 << 20)};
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

bool guarded_alloc(std::size_t size, bool against_end, guarded_block& block) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t total = guarded_mapping_size(size, page);
    void* map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    const guarded_block mapped = guarded_layout(map, size, page, against_end);
    if (!guarded_protect(mapped, true)) {
        munmap(map, total);
        return false;
    }
    block = mapped;
    return true;
}

void guarded_free(guarded_block& block) {
    if (block.mapping != nullptr) munmap(block.mapping, block.mapping_size);
    block = guarded_block{};
}

bool guarded_protect(const guarded_block& block, bool accessible) {
    if (block.body_size == 0) return true;
    return mprotect(block.body, block.body_size, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) ==
           0;
}

std::size_t readable_bytes(const void* p, std::size_t max) {
    // The kernel copies the byte into a pipe and says EFAULT where it cannot;
    // the raw system call keeps a sanitizer's interceptor from looking first.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(p);
    std::size_t n = 0;
    for (; n < max; ++n) {
        if (syscall(SYS_write, fds[1], bytes + n, 1) != 1) break;
        unsigned char sink;
        if (::read(fds[0], &sink, 1) != 1) break;
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return n;
}

// qemu-user shows the program its own mappings in /proc/self/maps, not the
// emulator's. Reserved address space (---p) holds nothing.
std::size_t held_bytes() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return 0;
    std::size_t mapped = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &start, &end, perms) == 3 && end > start &&
            std::strcmp(perms, "---p") != 0)
            mapped += std::size_t(end - start);
        // The rest of a line longer than the buffer (a long path).
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        }
    }
    std::fclose(f);
    if (mapped == 0) return 0;
    // The heap's own mappings are already among them: count its bytes in use
    // in their place.
    const struct mallinfo2 heap = mallinfo2();
    return mapped - std::min(mapped, heap.arena) + heap.uordblks;
}

bool library_resident(const std::string& path) {
    void* library = open_path(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

std::string make_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/plghost-validate-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool replace_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  std::string& error) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
    }
    const bool written = left == 0 && fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 || !written) {
        error = std::string("cannot write: ") + std::strerror(written ? errno : saved);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot replace: ") + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace os
