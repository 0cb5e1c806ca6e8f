// The loops of the raster operations, one per code or mode, private to the
// raster library (canvas.cpp clips and picks them). Each takes the
// in-bounds part of a rectangle as a set of rows that the caller has already
// clipped: it tests no bounds, only how the destination and source rows lie
// against each other, so that where they overlap the result is exactly what the
// byte-by-byte walk in increasing memory order gives.
#pragma once

#include "raster/canvas.h"

#include <cstddef>
#include <cstdint>

// `count` rows of `len` bytes (whole pixels); row i starts at d + i * d_step
// in the destination and at s + i * s_step in the source. The steps are in
// bytes and may be negative or smaller than `len`.
struct row_set {
    std::uint8_t* d;
    const std::uint8_t* s;
    std::ptrdiff_t d_step, s_step;
    std::size_t len, count;
};

using rows_fn = void (*)(const row_set&);

// rows_<name> for each blend mode, and the loops the codes name (a code and a
// mode of one rule share a loop: a function may be declared more than once).
#define RASTER_DECLARE_MODE_ROWS(name, NAME, mode, kind, rule) void rows_##name(const row_set& r);
#define RASTER_DECLARE_CODE_ROWS(name, NAME, code, loop, rule) void rows_##loop(const row_set& r);
RASTER_BLEND_MODES(RASTER_DECLARE_MODE_ROWS)
RASTER_ROP_CODES(RASTER_DECLARE_CODE_ROWS)
#undef RASTER_DECLARE_MODE_ROWS
#undef RASTER_DECLARE_CODE_ROWS
// In place: the source is ignored.
void rows_grey(const row_set& r);
// The source's pixels greyed into the destination: the copy and then the grey
// of the destination, in one pass. The caller sees to it that no destination
// row shares a byte with any source row.
void rows_copy_grey(const row_set& r);
