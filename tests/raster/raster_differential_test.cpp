// Randomised differential tests: each call runs on buffers between guard pages
// and, on a plain copy, through the reference model; the bytes must agree.
// Seeds are fixed, so a failure repeats; its message gives the whole call.
#include "raster/canvas.h"
#include "guarded.h"
#include "raster_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Names the guard placement in test listings instead of dumping its bytes.
static void PrintTo(guarded_buffer::place where, std::ostream* os) {
    *os << (where == guarded_buffer::place::against_end ? "against_end" : "against_start");
}

namespace {

using bytes = std::vector<std::uint8_t>;
using place = guarded_buffer::place;
using namespace raster_test;

constexpr std::array<std::int32_t, 15> extremes = {
    int_min,     int_min + 1, int_min / 2, int_min / 3, -65536,      -65535,    -1,
    65535,       65536,       715827882,   715827883,   int_max / 2, int_max - 2, int_max - 1,
    int_max};

// Rows the windowed model may visit before it declines; no call here comes near.
constexpr std::int64_t window_rows = 1 << 20;

// Random pixels, with plenty of white and near-white ones for the white key.
void fill(rng& g, std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(g.next());
    for (std::size_t i = 0; i + 3 <= n; i += 3) {
        const auto k = g.in(0, 9);
        if (k < 2) std::memset(p + i, 255, 3);
        if (k == 2) p[i + static_cast<std::size_t>(g.in(0, 2))] = 254;
    }
}

// Runs one call on guarded buffers and through both models; the windowed model
// must agree with the plain one too, since the large-rectangle tests rest on it.
void check(const call& c, place where, rng& g) {
    SCOPED_TRACE(c.describe());
    if (c.shared) {
        guarded_buffer buf(c.shared_size(), where);
        fill(g, buf.data(), buf.size());
        bytes ref(buf.data(), buf.data() + buf.size());
        bytes win = ref;
        run_impl(c, buf.data() + c.dst_off, buf.data() + c.src_off);
        run_ref(c, ref.data() + c.dst_off, ref.data() + c.src_off);
        ASSERT_TRUE(run_windowed(c, win.data() + c.dst_off, win.data() + c.src_off, window_rows));
        ASSERT_EQ(win, ref) << "windowed model";
        ASSERT_EQ(bytes(buf.data(), buf.data() + buf.size()), ref);
        return;
    }
    guarded_buffer dst(c.dst_size(), where);
    guarded_buffer src(c.src_size(), where);
    fill(g, dst.data(), dst.size());
    fill(g, src.data(), src.size());
    const bytes src0(src.data(), src.data() + src.size());
    bytes ref(dst.data(), dst.data() + dst.size());
    bytes win = ref;
    run_impl(c, dst.data(), src.data());
    run_ref(c, ref.data(), src0.data());
    ASSERT_TRUE(run_windowed(c, win.data(), src0.data(), window_rows));
    ASSERT_EQ(win, ref) << "windowed model";
    ASSERT_EQ(bytes(dst.data(), dst.data() + dst.size()), ref);
    ASSERT_EQ(bytes(src.data(), src.data() + src.size()), src0) << "source was written";
}

// --- Random calls ---------------------------------------------------------------------

constexpr std::int64_t max_buffer = 3000;

void pick_op(rng& g, call& c) {
    const auto k = g.in(0, 9);
    c.kind = k < 3 ? op::rop : k < 8 ? op::blend : op::grey;
    c.code = g.percent(90) ? g.pick(rop_codes) : static_cast<std::uint32_t>(g.next());
    c.mode = g.percent(92) ? static_cast<std::int32_t>(g.in(0, last_mode))
                           : static_cast<std::int32_t>(g.in(-2, last_mode + 3));
}

std::int32_t pick_dim(rng& g) {
    const auto k = g.in(0, 19);
    if (k < 14) return static_cast<std::int32_t>(g.in(1, 24));
    if (k < 16) return 0;
    if (k < 18) return static_cast<std::int32_t>(g.in(-24, -1));
    return g.pick(extremes);
}

// A length near width * height * 3 or not at all: shorter, longer, zero,
// negative. Never more than max_buffer, since the buffer is allocated.
std::int32_t pick_bytes(rng& g, std::int32_t width, std::int32_t height) {
    const std::int64_t pixels = std::int64_t{width} * height;
    const std::int64_t nominal = pixels >= 0 && pixels <= max_buffer ? pixels * 3 : -1;
    const bool fits = nominal >= 0 && nominal <= max_buffer;
    const auto k = g.in(0, 19);
    if (k < 6 && fits) return static_cast<std::int32_t>(nominal);
    if (k < 11 && fits) return static_cast<std::int32_t>(std::clamp<std::int64_t>(nominal + g.in(-7, 7), -3, max_buffer));
    if (k < 13) return static_cast<std::int32_t>(g.in(0, 5));
    if (k < 15) {
        constexpr std::array<std::int32_t, 5> negative = {-1, -2, -3, -300, int_min};
        return g.pick(negative);
    }
    return static_cast<std::int32_t>(g.in(0, 700));
}

std::int32_t pick_pos(rng& g) {
    if (g.percent(85)) return static_cast<std::int32_t>(g.in(-30, 40));
    return clamp32(std::int64_t{g.pick(extremes)} + g.in(-3, 3));
}

std::int32_t pick_size(rng& g) {
    const auto k = g.in(0, 19);
    if (k < 16) return static_cast<std::int32_t>(g.in(0, 24));
    if (k < 18) return static_cast<std::int32_t>(g.in(-5, -1));
    constexpr std::array<std::int32_t, 4> negative = {int_min, int_min + 1, -65536, -2};
    return g.pick(negative);
}

call random_call(rng& g) {
    call c;
    pick_op(g, c);
    c.dw = pick_dim(g);
    c.dh = pick_dim(g);
    c.sw = g.percent(50) ? c.dw : pick_dim(g);
    c.sh = g.percent(50) ? c.dh : pick_dim(g);
    c.dst_bytes = pick_bytes(g, c.dw, c.dh);
    c.src_bytes = pick_bytes(g, c.sw, c.sh);
    c.x = pick_pos(g);
    c.y = pick_pos(g);
    c.sx = pick_pos(g);
    c.sy = pick_pos(g);
    c.w = pick_size(g);
    c.h = pick_size(g);
    // Mostly, rectangles placed inside, at the edges of, and just outside the
    // images, on lengths that hold most of them.
    const auto small = [](std::int32_t v) { return v > 0 && v < 64; };
    if (g.percent(70) && small(c.dw) && small(c.dh)) {
        c.w = static_cast<std::int32_t>(g.in(1, c.dw + 2));
        c.h = static_cast<std::int32_t>(g.in(1, c.dh + 2));
        c.x = static_cast<std::int32_t>(g.in(-2, c.dw - c.w + 2));
        c.y = static_cast<std::int32_t>(g.in(-2, c.dh - c.h + 2));
        if (g.percent(70)) c.dst_bytes = static_cast<std::int32_t>(std::clamp<std::int64_t>(c.dw * c.dh * 3 + g.in(-4, 4), 0, max_buffer));
        if (small(c.sw) && small(c.sh)) {
            c.sx = static_cast<std::int32_t>(g.in(-2, std::max(c.sw - c.w, 0) + 2));
            c.sy = static_cast<std::int32_t>(g.in(-2, std::max(c.sh - c.h, 0) + 2));
            if (g.percent(70)) c.src_bytes = static_cast<std::int32_t>(std::clamp<std::int64_t>(c.sw * c.sh * 3 + g.in(-4, 4), 0, max_buffer));
        }
    }
    return c;
}

// Source and destination in one buffer, close together: the same rectangle
// geometry shifted by 1..10 pixels or a row, and the two base addresses apart
// by 0..10 bytes either way.
call overlapping_call(rng& g) {
    call c = random_call(g);
    if (c.kind == op::grey) c.kind = op::blend;
    c.shared = true;
    c.dw = c.sw = static_cast<std::int32_t>(g.in(1, 20));
    c.dh = c.sh = static_cast<std::int32_t>(g.in(1, 20));
    c.w = static_cast<std::int32_t>(g.in(1, c.dw + 3));
    c.h = static_cast<std::int32_t>(g.in(1, c.dh + 1));
    c.x = static_cast<std::int32_t>(g.in(-2, c.dw));
    c.y = static_cast<std::int32_t>(g.in(-1, c.dh));
    c.sx = c.x;
    c.sy = c.y;
    switch (g.in(0, 3)) {
    case 0: c.sx += static_cast<std::int32_t>(g.in(-10, 10)); break;
    case 1: c.sy += g.percent(50) ? 1 : -1; break;
    case 2:
        c.sx += static_cast<std::int32_t>(g.in(-3, 3));
        c.sy += static_cast<std::int32_t>(g.in(-2, 2));
        break;
    default: break;
    }
    const auto shift = static_cast<std::size_t>(g.in(0, 10));
    if (g.percent(50)) {
        c.src_off = shift;
    } else {
        c.dst_off = shift;
    }
    const std::int32_t nominal = c.dw * c.dh * 3;
    c.dst_bytes = g.percent(70) ? nominal : static_cast<std::int32_t>(g.in(0, nominal + 6));
    c.src_bytes = g.percent(70) ? nominal : static_cast<std::int32_t>(g.in(0, nominal + 6));
    if (c.kind == op::rop) c.code = g.pick(rop_codes);
    if (c.kind == op::blend) c.mode = static_cast<std::int32_t>(g.in(0, last_mode));
    return c;
}

// Huge widths and heights with y chosen so that height - y - h is small and the
// rectangle still reaches the buffer: offsets that need more than 32 (or 64)
// bits on the way, with a result that is not simply "nothing".
call extreme_call(rng& g) {
    call c = random_call(g);
    c.w = static_cast<std::int32_t>(g.in(1, 12));
    c.h = static_cast<std::int32_t>(g.in(1, 12));
    const auto aim = [&](std::int32_t& width, std::int32_t& height, std::int32_t& x,
                         std::int32_t& y, std::int32_t& bytes) {
        width = g.percent(70) ? g.pick(extremes) : static_cast<std::int32_t>(g.in(-40, 40));
        height = g.percent(70) ? g.pick(extremes) : static_cast<std::int32_t>(g.in(-40, 40));
        bytes = static_cast<std::int32_t>(g.in(0, 300));
        // Row t of the rectangle starts at x + width * (height - y - h + t).
        const std::int64_t bottom = -g.in(0, c.h);
        const std::int64_t yy = std::int64_t{height} - c.h - bottom;
        y = yy >= int_min && yy <= int_max ? static_cast<std::int32_t>(yy) : pick_pos(g);
        x = static_cast<std::int32_t>(g.in(-12, 100));
        if (g.percent(20)) x = clamp32(-std::int64_t{width} + g.in(-12, 100));
    };
    aim(c.dw, c.dh, c.x, c.y, c.dst_bytes);
    aim(c.sw, c.sh, c.sx, c.sy, c.src_bytes);
    return c;
}

class RasterDifferential : public ::testing::TestWithParam<place> {};

std::string placement_name(place where) {
    return where == place::against_end ? "AgainstEnd" : "AgainstStart";
}

TEST_P(RasterDifferential, RandomCallsOnSeparateBuffers) {
    rng g{GetParam() == place::against_end ? 1u : 2u};
    for (int i = 0; i < 20000; ++i) {
        check(random_call(g), GetParam(), g);
        if (HasFatalFailure()) return;
    }
}

TEST_P(RasterDifferential, OverlappingSourceAndDestination) {
    rng g{GetParam() == place::against_end ? 3u : 4u};
    for (int i = 0; i < 20000; ++i) {
        check(overlapping_call(g), GetParam(), g);
        if (HasFatalFailure()) return;
    }
}

TEST_P(RasterDifferential, Int32ExtremesThatStillReachTheBuffer) {
    rng g{GetParam() == place::against_end ? 5u : 6u};
    for (int i = 0; i < 20000; ++i) {
        check(extreme_call(g), GetParam(), g);
        if (HasFatalFailure()) return;
    }
}

// The one-buffer layout the plug-in uses: one canvas, rectangles copied and
// blended from one place of it to another, sometimes overlapping.
TEST_P(RasterDifferential, RectanglesWithinOneCanvas) {
    rng g{GetParam() == place::against_end ? 7u : 8u};
    for (int i = 0; i < 4000; ++i) {
        call c;
        pick_op(g, c);
        c.shared = true;
        c.dw = c.sw = 40;
        c.dh = c.sh = 30;
        c.dst_bytes = c.src_bytes = 40 * 30 * 3;
        c.w = static_cast<std::int32_t>(g.in(0, 50));
        c.h = static_cast<std::int32_t>(g.in(0, 35));
        c.x = static_cast<std::int32_t>(g.in(-10, 45));
        c.y = static_cast<std::int32_t>(g.in(-10, 35));
        c.sx = static_cast<std::int32_t>(g.in(-10, 45));
        c.sy = static_cast<std::int32_t>(g.in(-10, 35));
        check(c, GetParam(), g);
        if (HasFatalFailure()) return;
    }
}

// Rows long enough for the block loops (up to 120 pixels), source and
// destination in one buffer and a few bytes to a few pixels apart either way:
// the gaps at which a block would read bytes the walk has already written,
// the last block that overlaps the one before it, and the pixels before and
// after a row's blocks.
TEST_P(RasterDifferential, WideRowsCloseTogetherInOneBuffer) {
    rng g{GetParam() == place::against_end ? 11u : 12u};
    for (int i = 0; i < 6000; ++i) {
        call c;
        pick_op(g, c);
        if (c.kind == op::rop) c.code = g.pick(rop_codes);
        if (c.kind == op::blend) c.mode = static_cast<std::int32_t>(g.in(0, last_mode));
        c.shared = true;
        c.dw = c.sw = static_cast<std::int32_t>(g.in(13, 120));
        c.dh = c.sh = static_cast<std::int32_t>(g.in(1, 6));
        c.w = static_cast<std::int32_t>(g.in(1, c.dw + 2));
        c.h = static_cast<std::int32_t>(g.in(1, c.dh));
        c.x = static_cast<std::int32_t>(g.in(0, c.dw - std::min(c.w, c.dw)));
        c.y = static_cast<std::int32_t>(g.in(0, c.dh - c.h));
        c.sx = c.x + static_cast<std::int32_t>(g.in(-12, 12));
        c.sy = c.y + static_cast<std::int32_t>(g.in(-1, 1));
        const auto shift = static_cast<std::size_t>(g.in(0, 40));
        if (g.percent(50)) {
            c.src_off = shift;
        } else {
            c.dst_off = shift;
        }
        c.dst_bytes = c.src_bytes = c.dw * c.dh * 3;
        check(c, GetParam(), g);
        if (HasFatalFailure()) return;
    }
}

// Offsets that wrap to a small value modulo 2^32 or 2^64 (and so would land
// in the buffer) while the exact offset is far outside it.
TEST_P(RasterDifferential, OffsetsThatWrapIntoTheBuffer) {
    // (x + width * (height - y - h)) * 3 is 2^64 + 5: wrapped, byte 5.
    // x + width * rows = (2^64 + 5) / 3 = 6148914691236517207.
    // width = 2147483647, rows = 2863311532 -> x = 3.
    constexpr std::int64_t big_width = 2147483647, big_rows = 2863311532;
    constexpr std::int64_t target = 6148914691236517207;
    constexpr std::int64_t wrap_x = target - big_width * big_rows;
    static_assert(wrap_x >= int_min && wrap_x <= int_max);
    // height - y - h = big_rows with height = int_max, h = 1: y = int_max - 1 - big_rows.
    constexpr std::int64_t wrap_y = int_max - 1 - big_rows;
    static_assert(wrap_y >= int_min && wrap_y <= int_max);

    rng g{9};
    std::vector<call> calls;
    for (op kind : {op::rop, op::blend, op::grey}) {
        call c;
        c.kind = kind;
        c.mode = blend_or;
        // 64-bit wrap on the destination.
        c.dw = static_cast<std::int32_t>(big_width);
        c.dh = int_max;
        c.x = static_cast<std::int32_t>(wrap_x);
        c.y = static_cast<std::int32_t>(wrap_y);
        c.w = 3;
        c.h = 1;
        c.sw = 4;
        c.sh = 1;
        c.dst_bytes = c.src_bytes = 60;
        calls.push_back(c);
        // ... and on the source.
        std::swap(c.dw, c.sw);
        std::swap(c.dh, c.sh);
        std::swap(c.x, c.sx);
        std::swap(c.y, c.sy);
        if (kind != op::grey) calls.push_back(c);
        // 32-bit wrap: width * rows = 65536 * 65536 = 2^32.
        c = call{};
        c.kind = kind;
        c.code = rop_notsrccopy;
        c.mode = blend_lighten;
        c.dw = 65536;
        c.dh = 65536 + 2;
        c.y = 0;
        c.h = 2; // rows = 65536
        c.w = 2;
        c.x = 1;
        c.sw = c.sh = 4;
        c.dst_bytes = c.src_bytes = 48;
        calls.push_back(c);
        // 3 * (x + width * rows) wraps 32 bits: 3 * 1431655766 = 2^32 + 2.
        c.dw = 1;
        c.dh = 1431655766;
        c.y = 0;
        c.h = 1;
        c.x = 1; // start pixel 1431655766, far past any buffer
        calls.push_back(c);
    }
    for (const auto& c : calls) {
        check(c, GetParam(), g);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(GuardPages, RasterDifferential,
                         ::testing::Values(place::against_end, place::against_start),
                         [](const ::testing::TestParamInfo<place>& info) {
                             return placement_name(info.param);
                         });

// Null buffers of length zero or less are never touched.
TEST(RasterDifferentialSingle, NullBuffersOfNoLength) {
    std::uint8_t one[3] = {1, 2, 3};
    canvas_copy_rop(nullptr, 4, 4, 0, 0, 4, 4, one, 1, 1, 0, 0, rop_srccopy, 0, 3);
    canvas_copy_rop(one, 1, 1, 0, 0, 1, 1, nullptr, 4, 4, 0, 0, rop_srccopy, 3, -5);
    canvas_blend(nullptr, 4, 4, 0, 0, 4, 4, nullptr, 4, 4, 0, 0, blend_add, int_min, 0);
    canvas_blend(one, 1, 1, 0, 0, 1, 1, nullptr, 1, 1, 0, 0, blend_add, 3, 2);
    canvas_grey(nullptr, 4, 4, 0, 0, 4, 4, 2);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(one[1], 2);
    EXPECT_EQ(one[2], 3);
}

} // namespace
