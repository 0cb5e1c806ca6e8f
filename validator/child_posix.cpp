// A check's child on POSIX: its report channel adopted, its faults said
// before it dies of them, its work moved below a keeper (os::keep_child).
// Starting it and reading it is os::run_child's.
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/child_process.h"
#include "validator/children.h"
#include "validator/fault_watch.h"
#include "validator/report_channel.h"
#include "validator/surface.h"

namespace validate {

std::FILE* report_channel() {
    // Killed with the validator, rather than spinning on after a Ctrl+C or a
    // test's time limit; and ended now if it is already gone.
    os::end_with_starter();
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
    if (n == 0 &&
        truncated_pointer(reinterpret_cast<std::uintptr_t>(info->si_addr), text, sizeof text))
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

// The check runs in a worker process below this one, which stays behind as
// its keeper, runs no plug-in code and only waits; when the validator goes
// (killed, a Ctrl+C), the keeper kills all the plug-in started and removes
// the check's temporary folder, which the validator would have done.
void prepare_child() {
    os::keep_child();
}

} // namespace validate
