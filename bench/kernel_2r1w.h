// The yardstick of the raster benchmark for an operation that reads its
// destination and its source and writes its destination: the best plain loop
// that moves the same bytes, d[i] += s[i], compiled in a unit of its own for
// this very machine (-O3 -march=native), so that no goal is judged against a
// loop the build held back to a baseline instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

void kernel_2r1w(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t n);

// The instruction set the kernel's unit was compiled for, e.g. "AVX-512BW".
const char* kernel_2r1w_isa();
