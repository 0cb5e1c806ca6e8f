// Start-up, system calls and the C library functions the compiler, the
// raster code and the checks call (memcpy, memmove, memset, memcmp, strcmp), for a static program
// with no C library, run under qemu-arm on an SA-1110. Built without the
// compiler's loop-to-call rewriting, so that memcpy does not call itself.
#include "freestanding.h"

extern "C" {

// Linux's ARM EABI: the call number in r7, up to three arguments in r0-r2.
static long system_call(long number, long a, long b, long c) {
    register long r0 __asm__("r0") = a;
    register long r1 __asm__("r1") = b;
    register long r2 __asm__("r2") = c;
    register long r7 __asm__("r7") = number;
    __asm__ volatile("swi #0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
    return r0;
}
constexpr long sys_exit_group = 248, sys_write = 4;

void* memcpy(void* d, const void* s, std::size_t n) {
    auto* dp = static_cast<unsigned char*>(d);
    const auto* sp = static_cast<const unsigned char*>(s);
    for (std::size_t i = 0; i < n; ++i) dp[i] = sp[i];
    return d;
}
void* memmove(void* d, const void* s, std::size_t n) {
    auto* dp = static_cast<unsigned char*>(d);
    const auto* sp = static_cast<const unsigned char*>(s);
    if (dp < sp) {
        for (std::size_t i = 0; i < n; ++i) dp[i] = sp[i];
    } else {
        for (std::size_t i = n; i > 0; --i) dp[i - 1] = sp[i - 1];
    }
    return d;
}
void* memset(void* d, int v, std::size_t n) {
    auto* dp = static_cast<unsigned char*>(d);
    for (std::size_t i = 0; i < n; ++i) dp[i] = static_cast<unsigned char>(v);
    return d;
}
int memcmp(const void* a, const void* b, std::size_t n) {
    const auto* ap = static_cast<const unsigned char*>(a);
    const auto* bp = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i) {
        if (ap[i] != bp[i]) return ap[i] < bp[i] ? -1 : 1;
    }
    return 0;
}

int strcmp(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return int(static_cast<unsigned char>(*a)) - int(static_cast<unsigned char>(*b));
}

// Static constructors, as the C library's start-up would run them.
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

[[noreturn]] void freestanding_main() {
    for (auto* f = __init_array_start; f != __init_array_end; ++f) (*f)();
    check_divmod();
    check_raster();
    check_plugin();
    const int failed = fs::failures();
    if (failed == 0) {
        fs::write_text("armv4 freestanding checks: all passed\n");
    } else {
        fs::write_text("armv4 freestanding checks: ");
        fs::write_number(failed);
        fs::write_text(" failed\n");
    }
    system_call(sys_exit_group, failed == 0 ? 0 : 1, 0, 0);
    for (;;) {
    }
}

} // extern "C"

// The kernel starts the program with sp at argc, 8-byte aligned.
__asm__(R"(
    .text
    .arm
    .global _start
    .type _start, %function
_start:
    mov fp, #0
    mov lr, #0
    bl freestanding_main
    .size _start, . - _start
)");

namespace fs {

namespace {
int failed_checks = 0;
}

void write_text(const char* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    system_call(sys_write, 1, reinterpret_cast<long>(text), long(n));
}

void write_number(std::int64_t value) {
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = 0;
    std::uint64_t u = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
    // Decimal digits by a 32-bit division by the constant 10 (a multiply):
    // the values printed are case indices and bytes.
    auto low = std::uint32_t(u);
    if (u > 0xffffffffu) low = 0xffffffffu;
    do {
        *--p = char('0' + low % 10);
        low /= 10;
    } while (low != 0);
    if (value < 0) *--p = '-';
    write_text(p);
}

void fail(const char* group, const char* what, std::int64_t a, std::int64_t b) {
    ++failed_checks;
    write_text("FAIL ");
    write_text(group);
    write_text(": ");
    write_text(what);
    write_text(" (");
    write_number(a);
    write_text(", ");
    write_number(b);
    write_text(")\n");
}

int failures() {
    return failed_checks;
}

} // namespace fs
