// plghost's end on SIGINT, SIGTERM, SIGHUP and SIGPIPE. The catch does only what is
// safe in a signal handler: kills, and the removal of a flat folder by
// descriptor (getdents64, unlinkat).
#include "os/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace os {

namespace {

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t child_slots = 8, folder_slots = 4, folder_path_max = 4096;

volatile sig_atomic_t caught = 0;
volatile sig_atomic_t holds = 0;
volatile pid_t children[child_slots];
// A slot's path is whole while its flag is set.
char folders[folder_slots][folder_path_max];
volatile sig_atomic_t folder_set[folder_slots];

// Every name in the folder, then the folder; a folder inside goes if empty.
void remove_flat_folder(const char* path) {
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
            std::uint16_t length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                ::unlinkat(dir, name, 0) != 0)
                ::unlinkat(dir, name, AT_REMOVEDIR);
            at += length;
        }
    }
    ::close(dir);
    ::rmdir(path);
}

void remove_watched_folders() {
    for (std::size_t i = 0; i < folder_slots; ++i)
        if (folder_set[i] != 0) remove_flat_folder(folders[i]);
}

[[noreturn]] void end_with(int signal) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void on_signal(int signal) {
    const int saved = errno;
    if (caught == 0) caught = signal;
    for (const pid_t pid : children)
        if (pid > 0) ::kill(pid, SIGKILL);
    if (holds == 0) {
        remove_watched_folders();
        end_with(signal);
    }
    errno = saved;
}

} // namespace

void end_cleanly_on_signals() {
    for (const int s : caught_signals) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        struct sigaction catching {};
        catching.sa_handler = on_signal;
        catching.sa_flags = SA_RESTART;
        sigemptyset(&catching.sa_mask);
        for (const int other : caught_signals) sigaddset(&catching.sa_mask, other);
        ::sigaction(s, &catching, nullptr);
    }
}

termination_hold::termination_hold() {
    holds = holds + 1;
}
termination_hold::~termination_hold() {
    holds = holds - 1;
}

int termination_signal() {
    return caught;
}

void end_if_signalled() {
    if (caught == 0) return;
    remove_watched_folders();
    end_with(caught);
}

void end_later_with(int signal) {
    if (caught == 0) caught = signal;
}

bool watch_child(long pid) {
    for (volatile pid_t& slot : children)
        if (slot == 0) {
            slot = pid_t(pid);
            break;
        }
    // A signal caught before the slot was filled did not kill it.
    if (caught == 0) return true;
    ::kill(pid_t(pid), SIGKILL);
    return false;
}

void forget_child(long pid) {
    for (volatile pid_t& slot : children)
        if (slot == pid_t(pid)) slot = 0;
}

void watch_folder(const std::string& path) {
    if (path.empty() || path.size() >= folder_path_max) return;
    for (std::size_t i = 0; i < folder_slots; ++i)
        if (folder_set[i] == 0) {
            std::memcpy(folders[i], path.c_str(), path.size() + 1);
            folder_set[i] = 1;
            return;
        }
}

void forget_folder(const std::string& path) {
    for (std::size_t i = 0; i < folder_slots; ++i)
        if (folder_set[i] != 0 && path == folders[i]) folder_set[i] = 0;
}

void default_signals() {
    for (const int s : caught_signals) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler != on_signal) continue;
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        ::sigaction(s, &plain, nullptr);
    }
    for (volatile pid_t& slot : children) slot = 0;
    for (volatile sig_atomic_t& set : folder_set) set = 0;
    holds = 0;
}

} // namespace os
