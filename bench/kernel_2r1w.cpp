/*
 * Adds one byte stream into another and names, from the compiler's own target macros, the vector
 * instruction set that loop was built for.
 */
#include "kernel_2r1w.h"

void kernel_2r1w(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t n) {
    // Wraps instead of saturating: 200 + 100 stores 44.
    for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(d[i] + s[i]);
}

// Tested widest first, because an AVX2 build defines the narrower x86 macros too.
const char* kernel_2r1w_isa() {
#if defined(__AVX512BW__)
    return "AVX-512BW";
#elif defined(__AVX2__)
    return "AVX2";
#elif defined(__AVX__)
    return "AVX";
#elif defined(__SSE4_2__)
    return "SSE4.2";
#elif defined(__SSE2__)
    return "SSE2";
#elif defined(__ARM_NEON)
    return "NEON";
#else
    return "no vector extension";
#endif
}
