// The raster operations share one shape: clip the rectangle's rows to those
// that hold at least one pixel inside both buffers, then for each such row clip
// once to its run of in-bounds pixels and hand the run to a plain loop with no
// test per pixel. The loop is picked once per call from one table.
//
// Clipping works on linear pixel indices, never on x and y. Row r of the
// rectangle (r = 0 is its bottom row) starts at pixel index
//     base(r) = x + width * (height - y - h + r)
// and covers base(r) + i for 0 <= i < w. A pixel is in bounds when its index p
// satisfies 0 <= p < bytes / 3 (its three bytes lie in [0, bytes)). For extreme
// arguments base(r) does not fit 64 bits, so it is never formed for a row that
// has not already been shown to meet the buffer; the row range is found by
// solving each bound as a linear inequality in r with divisions on small
// operands.
#include "canvas.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The build may ask for extra copies of the hot loops for wider vector units,
// picked at load time (x86-64 ELF builds); elsewhere the plain loop is all.
#ifndef RASTER_VECTOR_CLONES
#define RASTER_VECTOR_CLONES
#endif

namespace {

using i64 = std::int64_t;
using u8 = std::uint8_t;

// --- Arithmetic rules ---------------------------------------------------------

// floor(t / 255), exact for 0 <= t < 65535 (every product of two bytes).
constexpr unsigned div255(std::uint16_t t) {
    return std::uint16_t(std::uint32_t(t) * 0x8081u >> 16) >> 7;
}
constexpr std::uint16_t product(unsigned a, unsigned b) {
    return std::uint16_t(a * b);
}
// Saturating byte add and subtract, written with min so that the compiler
// sees byte-wide operations (a compare-and-select on the widened sum is not
// narrowed back to bytes).
constexpr unsigned add_sat(unsigned d, unsigned s) {
    return d + std::min(s, 255 - d);
}
constexpr unsigned sub_sat(unsigned d, unsigned s) {
    return d - std::min(d, s);
}

// --- Per-byte combiners: new destination byte from d and s --------------------

struct op_notsrccopy {
    static u8 byte(unsigned, unsigned s) { return u8(255 - s); }
};
struct op_and {
    static u8 byte(unsigned d, unsigned s) { return u8(d & s); }
};
struct op_or {
    static u8 byte(unsigned d, unsigned s) { return u8(d | s); }
};
struct op_lighten {
    static u8 byte(unsigned d, unsigned s) { return u8(std::max(d, s)); }
};
struct op_darken {
    static u8 byte(unsigned d, unsigned s) { return u8(std::min(d, s)); }
};
struct op_add {
    static u8 byte(unsigned d, unsigned s) { return u8(add_sat(d, s)); }
};
struct op_subtract {
    static u8 byte(unsigned d, unsigned s) { return u8(sub_sat(d, s)); }
};
struct op_multiply {
    static u8 byte(unsigned d, unsigned s) { return u8(div255(product(d, s))); }
};
struct op_add_product {
    static u8 byte(unsigned d, unsigned s) { return u8(add_sat(d, div255(product(d, s)))); }
};
// d * s / 255 <= d, so no clamp.
struct op_subtract_product {
    static u8 byte(unsigned d, unsigned s) { return u8(d - div255(product(d, s))); }
};
// (255 - s)(255 - d) / 255 <= 255 - d, so the sum stays a byte.
struct op_screen_inverted {
    static u8 byte(unsigned d, unsigned s) { return u8(d + div255(product(255 - s, 255 - d))); }
};
struct op_screen {
    static u8 byte(unsigned d, unsigned s) { return u8(d + div255(product(s, 255 - d))); }
};

// --- Run loops: n in-bounds pixels starting at d (and s) ----------------------

// Every byte on its own, so a run of n pixels is 3n contiguous bytes. d and s
// may alias; the compiler checks for overlap before it vectorises, and the
// plain order is what an overlapping call must see.
template <class Op>
RASTER_VECTOR_CLONES void run_bytes(u8* d, const u8* s, std::size_t n) {
    const std::size_t len = 3 * n;
    for (std::size_t k = 0; k < len; ++k) d[k] = Op::byte(d[k], s[k]);
}

// A copy in increasing byte order equals memmove unless the destination starts
// inside the source run, where the forward walk repeats the bytes it has
// already written.
void run_copy(u8* d, const u8* s, std::size_t n) {
    const std::size_t len = 3 * n;
    const auto dst = reinterpret_cast<std::uintptr_t>(d);
    const auto src = reinterpret_cast<std::uintptr_t>(s);
    if (dst <= src || dst - src >= len) {
        std::memmove(d, s, len);
        return;
    }
    for (std::size_t k = 0; k < len; ++k) d[k] = s[k];
}

// The key is tested on the source pixel before any byte of the destination
// pixel is written; the copy then goes byte by byte, as an overlapping call
// must see it.
void run_white_key(u8* d, const u8* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, d += 3, s += 3) {
        if ((s[0] & s[1] & s[2]) == 255) continue;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

RASTER_VECTOR_CLONES void run_grey(u8* d, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, d += 3) {
        const u8 v = u8((unsigned(d[0]) + d[1] + d[2]) / 3);
        d[0] = v;
        d[1] = v;
        d[2] = v;
    }
}

using run_fn = void (*)(u8*, const u8*, std::size_t);

// --- Clipping -------------------------------------------------------------------

// An inclusive range of integers; empty when lo > hi.
struct range {
    i64 lo, hi;
    bool empty() const { return lo > hi; }
};

// Wide enough to stand for "every row", small enough that shifting it by a
// row offset (below 2^34) cannot overflow.
constexpr i64 unbounded = i64(1) << 60;

range intersect(range a, range b) {
    return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}
range shift(range a, i64 by) {
    return a.empty() ? a : range{a.lo + by, a.hi + by};
}

// Division rounding towards minus infinity, c > 0.
i64 floor_div(i64 a, i64 c) {
    return a >= 0 ? a / c : -((-a + c - 1) / c);
}
i64 ceil_div(i64 a, i64 c) {
    return -floor_div(-a, c);
}

// All t with a < c * t < b. |a| and |b| stay below 2^36 and |c| below 2^33,
// so nothing here overflows.
range solve(i64 c, i64 a, i64 b) {
    if (c == 0) return a < 0 && 0 < b ? range{-unbounded, unbounded} : range{1, 0};
    if (c < 0) {
        c = -c;
        std::swap(a, b);
        a = -a;
        b = -b;
    }
    return {floor_div(a, c) + 1, ceil_div(b, c) - 1};
}

// One buffer's view of the rectangle.
struct side {
    i64 origin; // x of the rectangle's left column
    i64 stride; // pixels per row (the buffer's width)
    i64 first;  // height - y - h: the row index of the rectangle's bottom row
    i64 pixels; // whole pixels in the buffer
};

side make_side(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y,
               std::int32_t h, std::int32_t bytes) {
    return {x, width, i64(height) - y - h, bytes >= 3 ? bytes / 3 : 0};
}

// Rows r whose run [base(r), base(r) + w) meets [0, pixels).
range rows_meeting(const side& b, i64 w) {
    return shift(solve(b.stride, -w - b.origin, b.pixels - b.origin), -b.first);
}

// base(r), for a row already known to meet the buffer: the product is then
// small, whatever the arguments were.
i64 row_base(const side& b, i64 r) {
    return b.origin + b.stride * (b.first + r);
}

// --- Walks ------------------------------------------------------------------------

void blit(u8* dst, const side& ds, const u8* src, const side& ss, i64 w, i64 h, run_fn run) {
    if (w <= 0 || h <= 0 || ds.pixels == 0 || ss.pixels == 0) return;
    range rows = intersect({0, h - 1}, rows_meeting(ds, w));
    rows = intersect(rows, rows_meeting(ss, w));
    if (rows.empty()) return;

    // Both runs meet their buffers on these rows, but they must also meet each
    // other: with g(r) = base_d(r) - base_s(r), a shared in-bounds column exists
    // iff -src_pixels < g(r) < dst_pixels. g is linear in r.
    const i64 g0 = row_base(ds, rows.lo) - row_base(ss, rows.lo);
    rows = intersect(rows,
                     shift(solve(ds.stride - ss.stride, -ss.pixels - g0, ds.pixels - g0), rows.lo));
    if (rows.empty()) return;

    // Runs that follow each other in both buffers (a rectangle as wide as the
    // buffers) are joined into one: the bytes and their order stay the same.
    i64 bd = row_base(ds, rows.lo);
    i64 bs = row_base(ss, rows.lo);
    i64 run_d = 0, run_s = 0, run_n = 0;
    for (i64 r = rows.lo; r <= rows.hi; ++r, bd += ds.stride, bs += ss.stride) {
        const i64 lo = std::max({i64(0), -bd, -bs});
        const i64 hi = std::min({w, ds.pixels - bd, ss.pixels - bs});
        if (run_n != 0 && bd + lo == run_d + run_n && bs + lo == run_s + run_n) {
            run_n += hi - lo;
            continue;
        }
        if (run_n != 0)
            run(dst + 3 * std::ptrdiff_t(run_d), src + 3 * std::ptrdiff_t(run_s),
                std::size_t(run_n));
        run_d = bd + lo;
        run_s = bs + lo;
        run_n = hi - lo;
    }
    run(dst + 3 * std::ptrdiff_t(run_d), src + 3 * std::ptrdiff_t(run_s), std::size_t(run_n));
}

// Grey has no source: as its own source, its rows meet "both" buffers exactly
// where they meet the one, and the walk is the same.
void run_grey_in_place(u8* d, const u8*, std::size_t n) {
    run_grey(d, n);
}

// --- The loops, by code and by mode ---------------------------------------------

run_fn rop_loop(std::uint32_t code) {
    switch (code) {
    case rop_srccopy:
        return run_copy;
    case rop_notsrccopy:
        return run_bytes<op_notsrccopy>;
    case rop_srcand:
        return run_bytes<op_and>;
    case rop_srcpaint:
        return run_bytes<op_or>;
    default:
        return nullptr;
    }
}

constexpr run_fn blend_loops[blend_mode_count] = {
    run_bytes<op_lighten>,          // blend_lighten
    run_bytes<op_darken>,           // blend_darken
    run_bytes<op_and>,              // blend_and
    run_bytes<op_or>,               // blend_or
    run_bytes<op_add>,              // blend_add
    run_bytes<op_subtract>,         // blend_subtract
    run_bytes<op_multiply>,         // blend_multiply
    run_bytes<op_add_product>,      // blend_add_product
    run_bytes<op_subtract_product>, // blend_subtract_product
    run_white_key,                  // blend_white_key
    run_bytes<op_screen_inverted>,  // blend_screen_inverted
    run_bytes<op_screen>,           // blend_screen
};

run_fn blend_loop(std::int32_t mode) {
    return mode >= 0 && mode < blend_mode_count ? blend_loops[mode] : nullptr;
}

} // namespace

void canvas_copy_rop(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                     std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                     const std::uint8_t* src_pixels, std::int32_t src_width,
                     std::int32_t src_height, std::int32_t src_x, std::int32_t src_y,
                     std::uint32_t code, std::int32_t dst_bytes, std::int32_t src_bytes) {
    const run_fn run = rop_loop(code);
    if (run == nullptr) return;
    blit(dst_pixels, make_side(dst_width, dst_height, x, y, h, dst_bytes), src_pixels,
         make_side(src_width, src_height, src_x, src_y, h, src_bytes), w, h, run);
}

void canvas_blend(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                  std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  const std::uint8_t* src_pixels, std::int32_t src_width, std::int32_t src_height,
                  std::int32_t src_x, std::int32_t src_y, std::int32_t mode, std::int32_t dst_bytes,
                  std::int32_t src_bytes) {
    const run_fn run = blend_loop(mode);
    if (run == nullptr) return;
    blit(dst_pixels, make_side(dst_width, dst_height, x, y, h, dst_bytes), src_pixels,
         make_side(src_width, src_height, src_x, src_y, h, src_bytes), w, h, run);
}

void canvas_grey(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t x,
                 std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t bytes) {
    const side b = make_side(width, height, x, y, h, bytes);
    blit(pixels, b, pixels, b, w, h, run_grey_in_place);
}
