// The yardstick of the device benchmark: for each raster operation, the plain
// byte loop a C compiler makes of its rule at -O2, over the same rows, as
// first written and in its fair form.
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
// grey; null for an unknown one. fair: the form with locals and restrict.
plain_fn plain_rop(std::uint32_t code, bool fair);
plain_fn plain_blend(std::int32_t mode, bool fair);
plain_fn plain_grey(bool fair);
