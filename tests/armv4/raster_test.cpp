// The raster operations against the reference model, on the StrongARM: every
// code and mode over all (d, s) byte pairs at each way the two rows can lie
// against a word boundary; one buffer holding both rows at every small gap;
// and calls with extreme arguments, whose clipping takes the 64-bit divisions.
#include "raster/canvas.h"
#include "freestanding.h"
#include "raster_reference.h"

#include <cstdint>
#include <cstring>

namespace {

using u8 = std::uint8_t;
using i32 = std::int32_t;

constexpr i32 int_min = i32(0x80000000u);
constexpr i32 int_max = 0x7fffffff;

// One operation: a copy code or a blend mode.
struct op {
    bool blend;
    std::uint32_t code;
    i32 mode;
};
// Every code, then every mode, of the library's lists.
constexpr std::size_t op_count = sizeof rop_table / sizeof rop_table[0] +
                                 sizeof blend_table / sizeof blend_table[0];
struct op_list {
    op of[op_count];
};
constexpr op_list make_ops() {
    op_list l{};
    std::size_t n = 0;
    for (const raster_op_row& r : rop_table) l.of[n++] = {false, r.value, 0};
    for (const raster_op_row& r : blend_table) l.of[n++] = {true, 0, i32(r.value)};
    return l;
}
constexpr op_list ops = make_ops();

void run(const op& o, bool reference, u8* d, i32 dw, i32 dh, i32 x, i32 y, i32 w, i32 h,
         const u8* s, i32 sw, i32 sh, i32 sx, i32 sy, i32 dbytes, i32 sbytes) {
    if (o.blend) {
        (reference ? ref_canvas_blend : canvas_blend)(d, dw, dh, x, y, w, h, s, sw, sh, sx, sy,
                                                      o.mode, dbytes, sbytes);
    } else {
        (reference ? ref_canvas_copy_rop : canvas_copy_rop)(d, dw, dh, x, y, w, h, s, sw, sh, sx,
                                                            sy, o.code, dbytes, sbytes);
    }
}

int first_difference(const u8* a, const u8* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return int(i);
    }
    return -1;
}

// --- All byte pairs -------------------------------------------------------------------

// 65,536 pixels: channel c of pixel i holds the pair (i + c * 0x5555) mod 2^16,
// d its high byte and s its low one. Some source pixels are white, for the key.
constexpr i32 strip_pixels = 65536, strip_bytes = strip_pixels * 3;
alignas(4) u8 strip_d[strip_bytes + 4], strip_s[strip_bytes + 4], strip_want[strip_bytes];

void all_pairs(const op& o, int op_index, std::size_t d_off, std::size_t s_off) {
    u8* d = strip_d + d_off;
    u8* s = strip_s + s_off;
    for (i32 i = 0; i < strip_pixels; ++i) {
        for (i32 c = 0; c < 3; ++c) {
            const unsigned pair = unsigned(i + c * 0x5555) & 0xffff;
            d[i * 3 + c] = u8(pair >> 8);
            s[i * 3 + c] = u8(pair);
        }
        if ((i & 15) == 5) std::memset(s + i * 3, 255, 3);
    }
    for (i32 i = 0; i < strip_bytes; i += 3) {
        std::memcpy(strip_want + i, d + i, 3);
        if (o.blend) {
            raster_ref::blend_pixel{o.mode}(strip_want + i, s + i);
        } else {
            raster_ref::rop_pixel{o.code}(strip_want + i, s + i);
        }
    }
    // One 256 x 256 image: its rows follow each other, so the loop gets one run.
    run(o, false, d, 256, 256, 0, 0, 256, 256, s, 256, 256, 0, 0, strip_bytes, strip_bytes);
    const int at = first_difference(d, strip_want, strip_bytes);
    if (at >= 0) fs::fail("raster", "all byte pairs (op, d offset * 4 + s offset; byte)", op_index * 100 + int(d_off * 4 + s_off), at);
}

// --- One buffer, every small gap ---------------------------------------------------

alignas(4) u8 shared[400], shared_want[400];

void one_buffer(const op& o, int op_index, fs::rng& g) {
    struct shape {
        i32 width, w, h;
    };
    // Whole rows (one long run) and rows narrower than the buffer.
    constexpr shape shapes[] = {{20, 20, 4}, {20, 7, 4}, {3, 3, 1}};
    for (const shape& sh : shapes) {
        for (int d_off = 0; d_off <= 9; ++d_off) {
            for (int s_off = 0; s_off <= 9; ++s_off) {
                for (auto& b : shared) b = u8(g.next() >> 24);
                for (std::size_t i = 0; i + 3 <= sizeof shared; i += 3 * 5) std::memset(shared + i, 255, 3);
                std::memcpy(shared_want, shared, sizeof shared);
                const i32 bytes = sh.width * sh.h * 3;
                run(o, true, shared_want + d_off, sh.width, sh.h, 0, 0, sh.w, sh.h, shared_want + s_off,
                    sh.width, sh.h, 0, 0, bytes, bytes);
                run(o, false, shared + d_off, sh.width, sh.h, 0, 0, sh.w, sh.h, shared + s_off, sh.width,
                    sh.h, 0, 0, bytes, bytes);
                const int at = first_difference(shared, shared_want, sizeof shared);
                if (at >= 0) fs::fail("raster", "one buffer (op, d offset * 10 + s offset)", op_index * 1000 + d_off * 10 + s_off, at);
            }
        }
    }
}

// --- Extreme arguments -----------------------------------------------------------------

constexpr i32 extremes[] = {int_min, int_min + 1, int_min / 2, int_min / 3, -65536, -1, 0, 1, 2,
                            65535, 715827882, int_max / 2, int_max - 1, int_max};
alignas(4) u8 big_d[3000], big_s[3000], big_want[3000];

i32 pick(fs::rng& g) {
    const std::uint32_t k = g.next();
    switch (k & 3) {
    case 0: return extremes[(k >> 2) % (sizeof extremes / sizeof extremes[0])];
    case 1: return i32((k >> 2) % 41) - 20;
    default: return i32(k >> 8) % 200 - 100;
    }
}

void extreme_calls(fs::rng& g) {
    for (int n = 0; n < 3000; ++n) {
        const op& o = ops.of[g.next() % op_count];
        const i32 w = i32(g.next() % 9), h = i32(g.next() % 9);
        const i32 dw = pick(g), dh = pick(g), x = pick(g), y = pick(g);
        const i32 sw = pick(g), sh = pick(g), sx = pick(g), sy = pick(g);
        const i32 db = i32(g.next() % 3001), sb = i32(g.next() % 3001);
        for (std::size_t i = 0; i < sizeof big_d; ++i) {
            big_d[i] = u8(g.next());
            big_s[i] = u8(i * 7);
        }
        std::memcpy(big_want, big_d, sizeof big_d);
        run(o, true, big_want, dw, dh, x, y, w, h, big_s, sw, sh, sx, sy, db, sb);
        run(o, false, big_d, dw, dh, x, y, w, h, big_s, sw, sh, sx, sy, db, sb);
        const int at = first_difference(big_d, big_want, sizeof big_d);
        if (at >= 0) fs::fail("raster", "extreme arguments (call, byte)", n, at);
    }
    // The grey-out, over the same kind of arguments.
    for (int n = 0; n < 1000; ++n) {
        const i32 w = i32(g.next() % 9), h = i32(g.next() % 9);
        const i32 width = pick(g), height = pick(g), x = pick(g), y = pick(g);
        const i32 bytes = i32(g.next() % 3001);
        for (auto& b : big_d) b = u8(g.next());
        std::memcpy(big_want, big_d, sizeof big_d);
        ref_canvas_grey(big_want, width, height, x, y, w, h, bytes);
        canvas_grey(big_d, width, height, x, y, w, h, bytes);
        const int at = first_difference(big_d, big_want, sizeof big_d);
        if (at >= 0) fs::fail("raster", "grey, extreme arguments (call, byte)", n, at);
    }
}

} // namespace

void check_raster() {
    constexpr std::size_t offsets[][2] = {{0, 0}, {1, 1}, {3, 3}, {2, 3}, {3, 0}};
    for (int i = 0; i < int(op_count); ++i) {
        for (const auto& off : offsets) all_pairs(ops.of[i], i, off[0], off[1]);
    }
    fs::rng g{12345};
    for (int i = 0; i < int(op_count); ++i) one_buffer(ops.of[i], i, g);
    extreme_calls(g);
    // The grey-out on all pixel sums: pixels (a, b, c) for every a, b and c
    // in steps that reach 0 and 255.
    for (unsigned a = 0; a < 256; a += 5) {
        for (unsigned b = 0; b < 256; b += 3) {
            for (unsigned c = 0; c < 256; c += 17) {
                u8 p[3] = {u8(a), u8(b), u8(c)};
                canvas_grey(p, 1, 1, 0, 0, 1, 1, 3);
                const unsigned v = (a + b + c) / 3;
                if (p[0] != v || p[1] != v || p[2] != v) fs::fail("raster", "grey of one pixel (sum, got)", a + b + c, p[0]);
            }
        }
    }
}
