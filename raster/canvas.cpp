// The raster operations share one shape: a table picks the loop of the code or
// mode once per call, and one clipped walk hands it the rectangle's in-bounds
// rows. A rectangle inside both buffers goes to the loop whole, with no
// division; otherwise the walk clips the rows to those that hold at least one
// pixel inside both buffers, clips each such row once to its run of in-bounds
// pixels, and hands the loop each clipped row, and each stretch of whole rows,
// with no test per pixel. The loops themselves are in runs.cpp.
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
#include "raster/canvas.h"
#include "raster/runs.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

using i64 = std::int64_t;
using u8 = std::uint8_t;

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

// --- The walk ---------------------------------------------------------------------

// The rows [lo, lo + count) of the rectangle, each of the columns [col, col + n).
row_set rows_of(u8* dst, const side& ds, const u8* src, const side& ss, i64 lo, i64 count, i64 col,
                i64 n) {
    return {dst + 3 * std::ptrdiff_t(row_base(ds, lo) + col),
            src + 3 * std::ptrdiff_t(row_base(ss, lo) + col),
            3 * std::ptrdiff_t(ds.stride),
            3 * std::ptrdiff_t(ss.stride),
            3 * std::size_t(n),
            std::size_t(count)};
}

// The pixel indices from the lowest row's start to the highest row's end.
struct extent {
    i64 lo, hi;
};

// Whether every row of a w x h rectangle lies wholly inside the buffer, and
// then its rows' extent. Its row indices must be small enough for base(r) to
// be formed; base is linear in r, so the first and the last row decide.
// Inlined where the extent is wanted, so that the walk's test below computes
// none of it.
inline __attribute__((always_inline)) bool inside(const side& b, i64 w, i64 h, extent& rows) {
    constexpr i64 small = i64(1) << 31;
    if (b.first < 0 || b.first + h > small) return false;
    const i64 first = row_base(b, 0), last = row_base(b, h - 1);
    rows = {std::min(first, last), std::max(first, last) + w};
    return rows.lo >= 0 && rows.hi <= b.pixels;
}
bool inside(const side& b, i64 w, i64 h) {
    extent rows;
    return inside(b, w, h, rows);
}

// Whether every row of a w x h rectangle surely lies wholly before or wholly
// past the buffer, judged on the first and the last row (base is linear in
// r). Integer arithmetic only: the device has no floating-point unit. A row
// index beyond +-(2^32 - 1) is clamped there: that keeps the product's sign
// and a magnitude of at least 2^32 - 1 (unless the stride is 0, when the
// product is 0 anyway), past any origin and width of 32 bits, so a rectangle
// that does reach the buffer is never judged to miss. The product stays below
// 2^63 and is compared without adding to it.
bool surely_misses(const side& b, i64 w, i64 h) {
    constexpr i64 far = (i64(1) << 32) - 1;
    auto product = [&](i64 r) { return b.stride * std::clamp(r, -far, far); };
    const i64 first = product(b.first), last = product(b.first + h - 1);
    return std::max(first, last) <= -w - b.origin || std::min(first, last) >= b.pixels - b.origin;
}

// Whether two extents of pixels in two buffers share a byte, as addresses.
bool meet(const u8* a, extent ea, const u8* b, extent eb) {
    const auto at = [](const u8* p, i64 index) {
        return reinterpret_cast<std::uintptr_t>(p) + std::uintptr_t(3 * index);
    };
    return at(a, ea.lo) < at(b, eb.hi) && at(b, eb.lo) < at(a, ea.hi);
}

// A rectangle not inside both buffers: clipped row by row. A function of its
// own, never inlined, so that the usual call's frame stays small: on the
// device the stack's lines compete with the pixels' for the data cache.
__attribute__((noinline)) void blit_clipped(u8* dst, const side& ds, const u8* src,
                                            const side& ss, i64 w, i64 h, rows_fn rows) {
    // A call that misses is told without the divisions below.
    if (surely_misses(ds, w, h) || surely_misses(ss, w, h)) return;

    range rs = intersect({0, h - 1}, rows_meeting(ds, w));
    rs = intersect(rs, rows_meeting(ss, w));
    if (rs.empty()) return;

    // Both runs meet their buffers on these rows, but they must also meet each
    // other: with g(r) = base_d(r) - base_s(r), a shared in-bounds column exists
    // iff -src_pixels < g(r) < dst_pixels. g is linear in r.
    const i64 g0 = row_base(ds, rs.lo) - row_base(ss, rs.lo);
    rs = intersect(rs, shift(solve(ds.stride - ss.stride, -ss.pixels - g0, ds.pixels - g0), rs.lo));
    if (rs.empty()) return;

    // Each row clipped to its run of in-bounds pixels; consecutive rows whose
    // runs are whole go to the loop as one set.
    i64 bd = row_base(ds, rs.lo);
    i64 bs = row_base(ss, rs.lo);
    i64 whole_from = rs.lo, whole = 0;
    for (i64 r = rs.lo; r <= rs.hi; ++r, bd += ds.stride, bs += ss.stride) {
        const i64 lo = std::max({i64(0), -bd, -bs});
        const i64 hi = std::min({w, ds.pixels - bd, ss.pixels - bs});
        if (lo == 0 && hi == w) {
            if (whole++ == 0) whole_from = r;
            continue;
        }
        if (whole != 0) rows(rows_of(dst, ds, src, ss, whole_from, whole, 0, w));
        whole = 0;
        rows(rows_of(dst, ds, src, ss, r, 1, lo, hi - lo));
    }
    if (whole != 0) rows(rows_of(dst, ds, src, ss, whole_from, whole, 0, w));
}

// Inlined into each operation: the usual call then takes no frame of its own.
inline __attribute__((always_inline)) void blit(u8* dst, const side& ds, const u8* src,
                                             const side& ss, i64 w, i64 h, rows_fn rows) {
    if (w <= 0 || h <= 0 || ds.pixels == 0 || ss.pixels == 0) return;
    // The usual call: a rectangle inside both buffers.
    if (inside(ds, w, h) && inside(ss, w, h)) {
        rows(rows_of(dst, ds, src, ss, 0, h, 0, w));
        return;
    }
    blit_clipped(dst, ds, src, ss, w, h, rows);
}

// --- The loops, by code and by mode ---------------------------------------------

rows_fn rop_loop(std::uint32_t code) {
    switch (code) {
#define RASTER_ROP_CASE(name, NAME, code, loop, rule) \
    case rop_##name:                                  \
        return rows_##loop;
        RASTER_ROP_CODES(RASTER_ROP_CASE)
#undef RASTER_ROP_CASE
    default:
        return nullptr;
    }
}

// Row i is mode i (canvas.h checks the numbering).
constexpr rows_fn blend_loops[] = {
#define RASTER_BLEND_LOOP(name, NAME, mode, kind, rule) rows_##name,
    RASTER_BLEND_MODES(RASTER_BLEND_LOOP)
#undef RASTER_BLEND_LOOP
};
static_assert(std::size(blend_loops) == std::size(blend_table));

rows_fn blend_loop(std::int32_t mode) {
    return mode >= 0 && mode < blend_mode_count ? blend_loops[mode] : nullptr;
}

} // namespace

void canvas_copy_rop(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                     std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                     const std::uint8_t* src_pixels, std::int32_t src_width,
                     std::int32_t src_height, std::int32_t src_x, std::int32_t src_y,
                     std::uint32_t code, std::int32_t dst_bytes, std::int32_t src_bytes) {
    const rows_fn rows = rop_loop(code);
    if (rows == nullptr) return;
    blit(dst_pixels, make_side(dst_width, dst_height, x, y, h, dst_bytes), src_pixels,
         make_side(src_width, src_height, src_x, src_y, h, src_bytes), w, h, rows);
}

void canvas_blend(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                  std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  const std::uint8_t* src_pixels, std::int32_t src_width, std::int32_t src_height,
                  std::int32_t src_x, std::int32_t src_y, std::int32_t mode, std::int32_t dst_bytes,
                  std::int32_t src_bytes) {
    const rows_fn rows = blend_loop(mode);
    if (rows == nullptr) return;
    blit(dst_pixels, make_side(dst_width, dst_height, x, y, h, dst_bytes), src_pixels,
         make_side(src_width, src_height, src_x, src_y, h, src_bytes), w, h, rows);
}

void canvas_copy_grey(std::uint8_t* dst_pixels, std::int32_t dst_width, std::int32_t dst_height,
                      std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                      const std::uint8_t* src_pixels, std::int32_t src_width,
                      std::int32_t src_height, std::int32_t src_x, std::int32_t src_y,
                      std::int32_t dst_bytes, std::int32_t src_bytes) {
    const side ds = make_side(dst_width, dst_height, x, y, h, dst_bytes);
    const side ss = make_side(src_width, src_height, src_x, src_y, h, src_bytes);
    // Inside both buffers, every pixel the copy writes is one the grey reads
    // back, and with no byte shared the source still holds what the copy read.
    extent d{}, s{};
    if (w > 0 && h > 0 && inside(ds, w, h, d) && inside(ss, w, h, s)) {
        if (!meet(dst_pixels, d, src_pixels, s)) {
            rows_copy_grey(rows_of(dst_pixels, ds, src_pixels, ss, 0, h, 0, w));
            return;
        }
    }
    blit(dst_pixels, ds, src_pixels, ss, w, h, rows_copy);
    blit(dst_pixels, ds, dst_pixels, ds, w, h, rows_grey);
}

void canvas_grey(std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::int32_t x,
                 std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t bytes) {
    const side b = make_side(width, height, x, y, h, bytes);
    blit(pixels, b, pixels, b, w, h, rows_grey);
}
