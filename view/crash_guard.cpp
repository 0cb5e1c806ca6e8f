#include "view/crash_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstring>

namespace view {

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t signal_count = sizeof crash_signals / sizeof crash_signals[0];

sigjmp_buf landing;
volatile sig_atomic_t armed = 0;
// A plug-in that overflows its stack crashes with no stack left to handle it.
alignas(16) char handler_stack[256 * 1024];

void on_crash(int number) {
    if (!armed) {
        // Not the plug-in's: the crash it is.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    armed = 0;
    siglongjmp(landing, number);
}

} // namespace

std::string run_catching_crash(const std::function<void()>& body) {
    stack_t own{}, before_stack{};
    own.ss_sp = handler_stack;
    own.ss_size = sizeof handler_stack;
    sigaltstack(&own, &before_stack);
    struct sigaction handler {
    }, before[signal_count];
    handler.sa_handler = on_crash;
    handler.sa_flags = SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < signal_count; ++i)
        sigaction(crash_signals[i], &handler, &before[i]);
    struct restore {
        struct sigaction* before;
        stack_t* stack;
        ~restore() {
            armed = 0;
            for (std::size_t i = 0; i < signal_count; ++i)
                sigaction(crash_signals[i], &before[i], nullptr);
            sigaltstack(stack, nullptr);
        }
    } restored{before, &before_stack};

    const int number = sigsetjmp(landing, 1);
    if (number != 0) {
        const char* name = sigabbrev_np(number);
        return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
    }
    armed = 1;
    body();
    armed = 0;
    return {};
}

} // namespace view
