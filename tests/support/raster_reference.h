// A plain model of the raster operations, used as the oracle by the tests, the
// fuzz target and the benchmark.
//
// It is the walk written out as literally as possible: one bounds test per
// pixel, the two byte offsets advanced by 3 after every pixel (in bounds or not)
// and by the row skips after every row, each pixel's bytes handled in
// increasing order, each source byte read at the moment its destination byte is
// written. Offsets are exact: they are kept in a 128-bit two's-complement
// integer built from two 64-bit halves, because width * (height - y - h) * 3 can
// leave the 64-bit range and the 32-bit build has no native 128-bit type.
//
// The plain forms take O(w * h) whatever the buffers are, so callers keep w * h
// small; the windowed forms below give the same result for any w and h as long
// as few rows meet the buffers.
#pragma once

// Only for the names of the codes and modes; the rules test checks them
// against the literal values.
#include "raster/canvas.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace raster_ref {

// A 128-bit signed integer, arithmetic modulo 2^128. The walk's values stay far
// inside +-2^127, so the modulo never shows.
struct wide {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    constexpr wide() = default;
    constexpr wide(std::int64_t v) // NOLINT: implicit on purpose, as for built-in integers
        : lo(static_cast<std::uint64_t>(v)), hi(v < 0 ? ~std::uint64_t{0} : 0) {}

    friend constexpr wide operator+(wide a, wide b) {
        wide r;
        r.lo = a.lo + b.lo;
        r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
        return r;
    }
    friend constexpr wide operator-(wide a) {
        wide r;
        r.lo = ~a.lo + 1;
        r.hi = ~a.hi + (r.lo == 0 ? 1 : 0);
        return r;
    }
    friend constexpr wide operator-(wide a, wide b) { return a + -b; }
    wide& operator+=(wide b) { return *this = *this + b; }

    constexpr bool negative() const { return (hi >> 63) != 0; }
    friend constexpr bool operator==(wide a, wide b) { return a.lo == b.lo && a.hi == b.hi; }
    friend constexpr bool operator<(wide a, wide b) {
        if (a.hi != b.hi) {
            return static_cast<std::int64_t>(a.hi) < static_cast<std::int64_t>(b.hi);
        }
        return a.lo < b.lo;
    }
    friend constexpr bool operator<=(wide a, wide b) { return !(b < a); }
    friend constexpr bool operator>(wide a, wide b) { return b < a; }
    friend constexpr bool operator>=(wide a, wide b) { return !(a < b); }

    // The value, for one already known to lie in the int64 range.
    constexpr std::int64_t narrow() const { return static_cast<std::int64_t>(lo); }
};

// The exact product of two 64-bit integers, from four 32 x 32-bit products.
constexpr wide mul(std::int64_t a, std::int64_t b) {
    const bool neg = (a < 0) != (b < 0);
    const std::uint64_t ua = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
    const std::uint64_t ub = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
    const std::uint64_t a0 = ua & 0xFFFFFFFFu, a1 = ua >> 32;
    const std::uint64_t b0 = ub & 0xFFFFFFFFu, b1 = ub >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    wide r;
    r.lo = (p00 & 0xFFFFFFFFu) | (mid << 32);
    r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return neg ? -r : r;
}

constexpr wide times3(wide v) { return v + v + v; }

// Byte offsets [off, off + 3) lie inside a buffer of `bytes` bytes.
constexpr bool pixel_in(wide off, std::int32_t bytes) {
    return !off.negative() && off + 3 <= wide(bytes);
}

// Byte offset of the rectangle's bottom-left pixel:
// (x + width * (height - y - h)) * 3, exactly.
constexpr wide start_offset(std::int32_t width, std::int32_t height, std::int32_t x,
                            std::int32_t y, std::int32_t h) {
    const std::int64_t rows = std::int64_t{height} - y - h;
    return times3(wide(x) + mul(width, rows));
}

// --- The per-byte rules, exactly as the tables give them -----------------------

constexpr bool known_code(std::uint32_t code) { return rop_known(code); }
constexpr bool known_mode(std::int32_t mode) { return blend_known(mode); }

// A rule on one byte: the new destination byte from d and s.
using byte_rule = int (*)(int d, int s);

struct code_rule {
    std::uint32_t code;
    byte_rule apply;
};
constexpr code_rule rop_rules[] = {
    {rop_srccopy, [](int, int s) { return s; }},
    {rop_notsrccopy, [](int, int s) { return 255 - s; }},
    {rop_srcand, [](int d, int s) { return d & s; }},
    {rop_srcpaint, [](int d, int s) { return d | s; }},
};

struct mode_rule {
    std::int32_t mode;
    byte_rule apply; // none for the white key, which is per pixel (blend_pixel)
};
// In the modes' order, so that row i is mode i.
constexpr mode_rule blend_rules[] = {
    {blend_lighten, [](int d, int s) { return d > s ? d : s; }},
    {blend_darken, [](int d, int s) { return d < s ? d : s; }},
    {blend_and, [](int d, int s) { return d & s; }},
    {blend_or, [](int d, int s) { return d | s; }},
    {blend_add, [](int d, int s) { return d + s > 255 ? 255 : d + s; }},
    {blend_subtract, [](int d, int s) { return d - s < 0 ? 0 : d - s; }},
    {blend_multiply, [](int d, int s) { return d * s / 255; }},
    {blend_add_product, [](int d, int s) { return d + d * s / 255 > 255 ? 255 : d + d * s / 255; }},
    {blend_subtract_product, [](int d, int s) { return d - d * s / 255; }},
    {blend_white_key, nullptr},
    {blend_screen_inverted, [](int d, int s) { return d + (255 - s) * (255 - d) / 255; }},
    {blend_screen, [](int d, int s) { return d + s * (255 - d) / 255; }},
};

// Every code and every mode of the lists has its rule here, and only the
// per-pixel modes lack one: a mode added without its reference rule does not
// compile.
constexpr bool every_code_has_a_rule() {
    if (std::size(rop_rules) != std::size(rop_table)) return false;
    for (const raster_op_row& row : rop_table) {
        bool found = false;
        for (const code_rule& r : rop_rules) found = found || r.code == row.value;
        if (!found) return false;
    }
    return true;
}
constexpr bool every_mode_has_a_rule() {
    if (std::size(blend_rules) != std::size(blend_table)) return false;
    for (std::size_t i = 0; i < std::size(blend_table); ++i) {
        if (std::uint32_t(blend_rules[i].mode) != blend_table[i].value) return false;
        if ((blend_rules[i].apply == nullptr) != (blend_table[i].kind == rule_kind::pixels)) return false;
    }
    return true;
}
static_assert(every_code_has_a_rule(), "a raster-operation code without its reference rule");
static_assert(every_mode_has_a_rule(), "a blend mode without its reference rule");

// Only for known codes and per-byte modes (the callers check).
constexpr int rop_byte(std::uint32_t code, int d, int s) {
    for (const code_rule& r : rop_rules)
        if (r.code == code) return r.apply(d, s);
    return d;
}
constexpr int blend_byte(std::int32_t mode, int d, int s) {
    return blend_rules[mode].apply(d, s);
}

// --- Pixel actions: what happens to one in-bounds pixel ----------------------------

struct rop_pixel {
    std::uint32_t code;
    void operator()(std::uint8_t* d, const std::uint8_t* s) const {
        for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(rop_byte(code, d[k], s[k]));
    }
};

struct blend_pixel {
    std::int32_t mode;
    void operator()(std::uint8_t* d, const std::uint8_t* s) const {
        if (mode == blend_white_key) {
            if (s[0] == 255 && s[1] == 255 && s[2] == 255) return;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            return;
        }
        for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(blend_byte(mode, d[k], s[k]));
    }
};

struct grey_pixel {
    void operator()(std::uint8_t* d, const std::uint8_t*) const {
        const auto v = static_cast<std::uint8_t>((d[0] + d[1] + d[2]) / 3);
        d[0] = v;
        d[1] = v;
        d[2] = v;
    }
};

// --- The walk ---------------------------------------------------------------------

// One buffer's geometry and rectangle position as the walk sees them.
struct buffer_view {
    std::int32_t width;
    std::int32_t height;
    std::int32_t x;
    std::int32_t y;
    std::int32_t bytes;
};

// The walk over both buffers; with has_src false only the destination is tested
// and the action gets a null source.
template <class Action>
void walk(std::uint8_t* dst_pixels, const buffer_view& dst, const std::uint8_t* src_pixels,
          const buffer_view& src, bool has_src, std::int32_t w, std::int32_t h,
          const Action& act) {
    // No pixels: skip the h (or w) empty passes, which can number 2^31.
    if (w <= 0 || h <= 0) return;
    wide d = start_offset(dst.width, dst.height, dst.x, dst.y, h);
    wide s = has_src ? start_offset(src.width, src.height, src.x, src.y, h) : wide(0);
    const wide d_skip = times3(wide(std::int64_t{dst.width} - w));
    const wide s_skip = has_src ? times3(wide(std::int64_t{src.width} - w)) : wide(0);
    for (std::int64_t r = 0; r < h; ++r) {
        for (std::int64_t i = 0; i < w; ++i) {
            if (pixel_in(d, dst.bytes) && (!has_src || pixel_in(s, src.bytes))) {
                act(dst_pixels + static_cast<std::ptrdiff_t>(d.narrow()),
                    has_src ? src_pixels + static_cast<std::ptrdiff_t>(s.narrow()) : nullptr);
            }
            d += 3;
            s += 3;
        }
        d += d_skip;
        s += s_skip;
    }
}


// --- The windowed walk, for rectangles too large to walk pixel by pixel ----------
//
// The same walk, restricted to the rows and pixels that can be in bounds; what
// it leaves out does nothing in the plain walk, so the result is the same. Row r
// (0 = bottom) starts at pixel index base(r) = x + width * (height - y - h + r)
// and covers base(r) + i, 0 <= i < w. Its run can meet the buffer only when
// base(r) < P and base(r) + w > 0, P being the number of whole pixels in the
// buffer. base is monotone in r, so both conditions are monotone and their rows
// are found by binary search on exact values. Within a row the pixels tried are
// cut to the same bounds, and each is still given the plain walk's byte test.

// Pixels whose three bytes fit in the buffer.
constexpr std::int64_t whole_pixels(std::int32_t bytes) { return bytes >= 3 ? bytes / 3 : 0; }

constexpr wide row_base(const buffer_view& b, std::int32_t h, std::int64_t r) {
    return wide(b.x) + mul(b.width, std::int64_t{b.height} - b.y - h + r);
}

// First r in [lo, hi) with pred(r), for pred false then true; hi when none.
template <class Pred>
std::int64_t first_true(std::int64_t lo, std::int64_t hi, const Pred& pred) {
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

struct row_range {
    std::int64_t lo; // first row
    std::int64_t hi; // one past the last
};

// Rows of [0, h) whose run meets the buffer (a superset is fine; never less).
inline row_range rows_meeting(const buffer_view& b, std::int32_t w, std::int32_t h) {
    const wide pixels = wide(whole_pixels(b.bytes));
    const auto starts_before_end = [&](std::int64_t r) { return row_base(b, h, r) < pixels; };
    const auto ends_after_start = [&](std::int64_t r) { return row_base(b, h, r) + w > wide(0); };
    if (b.width > 0) {
        return {first_true(0, h, ends_after_start),
                first_true(0, h, [&](std::int64_t r) { return !starts_before_end(r); })};
    }
    if (b.width < 0) {
        return {first_true(0, h, starts_before_end),
                first_true(0, h, [&](std::int64_t r) { return !ends_after_start(r); })};
    }
    return starts_before_end(0) && ends_after_start(0) ? row_range{0, h} : row_range{0, 0};
}

// Pixels i of [0, w) with 0 <= base + i < pixels: [first, last).
struct pixel_range {
    wide first;
    wide last;
};
inline pixel_range pixels_meeting(wide base, std::int32_t w, std::int32_t bytes) {
    const wide pixels = wide(whole_pixels(bytes));
    const wide lo = -base;
    const wide hi = pixels - base;
    return {lo > wide(0) ? lo : wide(0), hi < wide(w) ? hi : wide(w)};
}

// The walk over rows [rows.lo, rows.hi) only, each row from its first pixel
// that can be in bounds to its last. False, with nothing done, when more than
// max_rows rows are left to walk.
template <class Action>
bool walk_windowed(std::uint8_t* dst_pixels, const buffer_view& dst,
                   const std::uint8_t* src_pixels, const buffer_view& src, bool has_src,
                   std::int32_t w, std::int32_t h, std::int64_t max_rows, const Action& act) {
    if (w <= 0 || h <= 0) return true;
    row_range rows = rows_meeting(dst, w, h);
    if (has_src) {
        const row_range s = rows_meeting(src, w, h);
        rows = {rows.lo > s.lo ? rows.lo : s.lo, rows.hi < s.hi ? rows.hi : s.hi};
    }
    if (rows.hi - rows.lo > max_rows) return false;
    for (std::int64_t r = rows.lo; r < rows.hi; ++r) {
        const wide bd = row_base(dst, h, r);
        const wide bs = has_src ? row_base(src, h, r) : wide(0);
        pixel_range run = pixels_meeting(bd, w, dst.bytes);
        if (has_src) {
            const pixel_range s = pixels_meeting(bs, w, src.bytes);
            run = {run.first > s.first ? run.first : s.first, run.last < s.last ? run.last : s.last};
        }
        if (run.first >= run.last) continue;
        // Both ends now lie in [0, w], so they fit 64 bits.
        for (std::int64_t i = run.first.narrow(); i < run.last.narrow(); ++i) {
            const wide d = times3(bd + i);
            const wide s = times3(bs + i);
            if (pixel_in(d, dst.bytes) && (!has_src || pixel_in(s, src.bytes))) {
                act(dst_pixels + static_cast<std::ptrdiff_t>(d.narrow()),
                    has_src ? src_pixels + static_cast<std::ptrdiff_t>(s.narrow()) : nullptr);
            }
        }
    }
    return true;
}

} // namespace raster_ref

inline void ref_canvas_copy_rop(std::uint8_t* dst_pixels, std::int32_t dst_width,
                                std::int32_t dst_height, std::int32_t x, std::int32_t y,
                                std::int32_t w, std::int32_t h, const std::uint8_t* src_pixels,
                                std::int32_t src_width, std::int32_t src_height,
                                std::int32_t src_x, std::int32_t src_y, std::uint32_t code,
                                std::int32_t dst_bytes, std::int32_t src_bytes) {
    if (!raster_ref::known_code(code)) return;
    raster_ref::walk(dst_pixels, {dst_width, dst_height, x, y, dst_bytes}, src_pixels,
                     {src_width, src_height, src_x, src_y, src_bytes}, true, w, h,
                     raster_ref::rop_pixel{code});
}

inline void ref_canvas_blend(std::uint8_t* dst_pixels, std::int32_t dst_width,
                             std::int32_t dst_height, std::int32_t x, std::int32_t y,
                             std::int32_t w, std::int32_t h, const std::uint8_t* src_pixels,
                             std::int32_t src_width, std::int32_t src_height, std::int32_t src_x,
                             std::int32_t src_y, std::int32_t mode, std::int32_t dst_bytes,
                             std::int32_t src_bytes) {
    if (!raster_ref::known_mode(mode)) return;
    raster_ref::walk(dst_pixels, {dst_width, dst_height, x, y, dst_bytes}, src_pixels,
                     {src_width, src_height, src_x, src_y, src_bytes}, true, w, h,
                     raster_ref::blend_pixel{mode});
}

inline void ref_canvas_grey(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                            std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::int32_t bytes) {
    raster_ref::walk(pixels, {width, height, x, y, bytes}, nullptr, {0, 0, 0, 0, 0}, false, w, h,
                     raster_ref::grey_pixel{});
}

// The windowed forms take the same arguments, and max_rows last; they return
// false, doing nothing, when the rectangle has more than max_rows rows that
// meet the buffers.
inline bool ref_windowed_copy_rop(std::uint8_t* dst_pixels, std::int32_t dst_width,
                                  std::int32_t dst_height, std::int32_t x, std::int32_t y,
                                  std::int32_t w, std::int32_t h, const std::uint8_t* src_pixels,
                                  std::int32_t src_width, std::int32_t src_height,
                                  std::int32_t src_x, std::int32_t src_y, std::uint32_t code,
                                  std::int32_t dst_bytes, std::int32_t src_bytes,
                                  std::int64_t max_rows) {
    if (!raster_ref::known_code(code)) return true;
    return raster_ref::walk_windowed(dst_pixels, {dst_width, dst_height, x, y, dst_bytes},
                                     src_pixels, {src_width, src_height, src_x, src_y, src_bytes},
                                     true, w, h, max_rows, raster_ref::rop_pixel{code});
}

inline bool ref_windowed_blend(std::uint8_t* dst_pixels, std::int32_t dst_width,
                               std::int32_t dst_height, std::int32_t x, std::int32_t y,
                               std::int32_t w, std::int32_t h, const std::uint8_t* src_pixels,
                               std::int32_t src_width, std::int32_t src_height,
                               std::int32_t src_x, std::int32_t src_y, std::int32_t mode,
                               std::int32_t dst_bytes, std::int32_t src_bytes,
                               std::int64_t max_rows) {
    if (!raster_ref::known_mode(mode)) return true;
    return raster_ref::walk_windowed(dst_pixels, {dst_width, dst_height, x, y, dst_bytes},
                                     src_pixels, {src_width, src_height, src_x, src_y, src_bytes},
                                     true, w, h, max_rows, raster_ref::blend_pixel{mode});
}

inline bool ref_windowed_grey(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                              std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::int32_t bytes, std::int64_t max_rows) {
    return raster_ref::walk_windowed(pixels, {width, height, x, y, bytes}, nullptr,
                                     {0, 0, 0, 0, 0}, false, w, h, max_rows,
                                     raster_ref::grey_pixel{});
}
