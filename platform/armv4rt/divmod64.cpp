// Shift-and-subtract division, one quotient bit a step: no multiply, no
// count-leading-zeros (ARMv5), nothing from the compiler's run-time. The
// clipping that needs it runs a few divisions a call, never one per pixel.
#include "divmod64.h"

#if !defined(__arm__) || defined(__thumb__)
#error "the ARMv4 run-time is built for ARM state only"
#endif

extern "C" {

std::uint64_t plg_udivmod64(std::uint64_t n, std::uint64_t d, std::uint64_t* rem) {
    if (d == 0 || n < d) {
        *rem = n;
        return 0;
    }
    // The divisor shifted up as far as it goes without passing n: d << k <= n
    // < d << (k + 1). n >> 1 keeps the test from overflowing.
    std::uint64_t shifted = d;
    int k = 0;
    while (shifted <= (n >> 1)) {
        shifted <<= 1;
        ++k;
    }
    std::uint64_t q = 0;
    for (;;) {
        q <<= 1;
        if (n >= shifted) {
            n -= shifted;
            q |= 1;
        }
        if (k-- == 0) break;
        shifted >>= 1;
    }
    *rem = n;
    return q;
}

// The quotient is negative when the signs differ, the remainder takes the
// dividend's sign. Magnitudes are taken as unsigned, so INT64_MIN needs no
// case of its own.
std::int64_t plg_sdivmod64(std::int64_t n, std::int64_t d, std::int64_t* rem) {
    const std::uint64_t un = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
    const std::uint64_t ud = d < 0 ? 0 - std::uint64_t(d) : std::uint64_t(d);
    std::uint64_t ur = 0;
    const std::uint64_t uq = plg_udivmod64(un, ud, &ur);
    *rem = std::int64_t(n < 0 ? 0 - ur : ur);
    return std::int64_t((n < 0) != (d < 0) ? 0 - uq : uq);
}

} // extern "C"

// The EABI entry points: dividend in r0:r1, divisor in r2:r3; quotient back
// in r0:r1, remainder in r2:r3. The C functions above take the remainder's
// address as their fifth word, on the stack; the stack stays 8-byte aligned.
// Return by ldm into pc: ARM state only, no interworking.
__asm__(R"(
    .text
    .arm
    .align 2

    .global __aeabi_uldivmod
    .hidden __aeabi_uldivmod
    .type __aeabi_uldivmod, %function
__aeabi_uldivmod:
    stmfd sp!, {r4, lr}
    sub sp, sp, #16
    add r4, sp, #8
    str r4, [sp]
    bl plg_udivmod64
    ldr r2, [sp, #8]
    ldr r3, [sp, #12]
    add sp, sp, #16
    ldmfd sp!, {r4, pc}
    .size __aeabi_uldivmod, . - __aeabi_uldivmod

    .global __aeabi_ldivmod
    .hidden __aeabi_ldivmod
    .type __aeabi_ldivmod, %function
__aeabi_ldivmod:
    stmfd sp!, {r4, lr}
    sub sp, sp, #16
    add r4, sp, #8
    str r4, [sp]
    bl plg_sdivmod64
    ldr r2, [sp, #8]
    ldr r3, [sp, #12]
    add sp, sp, #16
    ldmfd sp!, {r4, pc}
    .size __aeabi_ldivmod, . - __aeabi_ldivmod
)");
