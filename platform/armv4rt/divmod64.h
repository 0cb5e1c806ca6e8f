// 64-bit division for ARMv4 cores, which have no divide instruction and
// cannot run libgcc's helpers (they return with bx, an ARMv4T instruction).
// The ARM EABI's __aeabi_ldivmod and __aeabi_uldivmod, which the compiler
// calls for 64-bit / and %, are built on these two.
#pragma once

#include <cstdint>

extern "C" {

// n / d and n % d, rounded towards zero as C++ rounds them; the remainder
// through `rem`. A zero divisor gives the quotient 0 and the remainder n
// (C++ leaves it undefined; the raster code never divides by zero).
std::uint64_t plg_udivmod64(std::uint64_t n, std::uint64_t d, std::uint64_t* rem);
std::int64_t plg_sdivmod64(std::int64_t n, std::int64_t d, std::int64_t* rem);

} // extern "C"
