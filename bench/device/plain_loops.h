// The yardstick of the device benchmark: for each raster operation, the plain
// byte loop a C compiler makes of its rule at -O2, over the same rows.
#pragma once

#include <cstddef>
#include <cstdint>

struct plain_rows {
    std::uint8_t* d;
    const std::uint8_t* s;
    std::ptrdiff_t d_step, s_step; // bytes from one row to the next
    std::size_t len, count;        // bytes a row (whole pixels), rows
};

using plain_fn = void (*)(const plain_rows&);

// The loop for a copy code or a blend mode (canvas.h's constants), or for
// grey; null for an unknown one.
plain_fn plain_rop(std::uint32_t code);
plain_fn plain_blend(std::int32_t mode);
plain_fn plain_grey();
