// canvas_copy_grey against the two calls it stands for (canvas_copy_rop with
// rop_srccopy, then canvas_grey of the destination) and against the reference
// model's same two steps: random rectangles in one buffer, where the source
// often overlaps the destination, and in two, with buffer lengths that cut
// the rectangles short. Seeds are fixed, so a failure repeats; its message
// gives the whole call.
#include "raster/canvas.h"
#include "guarded.h"
#include "raster_call.h"
#include "raster_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using i32 = std::int32_t;
using raster_test::rng;

struct copy_grey_call {
    i32 width, height, x, y, w, h;
    i32 src_width, src_height, src_x, src_y;
    i32 dst_bytes, src_bytes;
    bool shared;          // source and destination in one buffer
    std::size_t src_off;  // where the source starts in it
    std::string describe() const {
        std::ostringstream o;
        o << "dst " << width << "x" << height << " bytes " << dst_bytes << " rect " << x << ","
          << y << " " << w << "x" << h << "; src " << src_width << "x" << src_height << " bytes "
          << src_bytes << " at " << src_x << "," << src_y;
        if (shared)
            o << "; one buffer, src at +" << src_off;
        else
            o << "; two buffers";
        return o.str();
    }
};

void fill(rng& g, std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(g.next());
}

// Rectangles mostly inside their buffers (the fused pass), some reaching out
// of them or wider than a row, lengths sometimes short of the whole buffer.
copy_grey_call random_call(rng& g, bool shared) {
    copy_grey_call c{};
    c.shared = shared;
    c.width = i32(g.in(1, 40));
    c.height = i32(g.in(1, 30));
    c.src_width = shared ? c.width : i32(g.in(1, 40));
    c.src_height = shared ? c.height : i32(g.in(1, 30));
    const bool outside = g.percent(20);
    c.w = i32(g.in(1, outside && g.percent(50) ? c.width + 10 : c.width));
    c.h = i32(g.in(1, c.height));
    c.x = i32(outside ? g.in(-5, c.width) : g.in(0, c.width - c.w));
    c.y = i32(outside ? g.in(-5, c.height) : g.in(0, c.height - c.h));
    c.src_x = i32(outside ? g.in(-5, c.src_width) : g.in(0, std::max(0, c.src_width - c.w)));
    c.src_y = i32(g.in(0, std::max(0, c.src_height - c.h)));
    const i32 whole = c.width * c.height * 3, src_whole = c.src_width * c.src_height * 3;
    c.dst_bytes = g.percent(25) ? i32(g.in(0, whole)) : whole;
    c.src_bytes = shared ? c.dst_bytes : g.percent(25) ? i32(g.in(0, src_whole)) : src_whole;
    // In one buffer the source lies at an offset of its own, often within the
    // destination's rows.
    c.src_off = shared ? std::size_t(g.in(0, whole / 2)) : 0;
    if (shared) c.src_bytes = std::max(0, c.src_bytes - i32(c.src_off));
    return c;
}

void two_steps(const copy_grey_call& c, std::uint8_t* d, const std::uint8_t* s) {
    canvas_copy_rop(d, c.width, c.height, c.x, c.y, c.w, c.h, s, c.src_width, c.src_height, c.src_x,
                    c.src_y, rop_srccopy, c.dst_bytes, c.src_bytes);
    canvas_grey(d, c.width, c.height, c.x, c.y, c.w, c.h, c.dst_bytes);
}
void reference(const copy_grey_call& c, std::uint8_t* d, const std::uint8_t* s) {
    ref_canvas_copy_rop(d, c.width, c.height, c.x, c.y, c.w, c.h, s, c.src_width, c.src_height,
                        c.src_x, c.src_y, rop_srccopy, c.dst_bytes, c.src_bytes);
    ref_canvas_grey(d, c.width, c.height, c.x, c.y, c.w, c.h, c.dst_bytes);
}
void fused(const copy_grey_call& c, std::uint8_t* d, const std::uint8_t* s) {
    canvas_copy_grey(d, c.width, c.height, c.x, c.y, c.w, c.h, s, c.src_width, c.src_height,
                     c.src_x, c.src_y, c.dst_bytes, c.src_bytes);
}

// The fused call on guarded buffers (a read or write past either end
// faults) against both other paths on plain copies.
void check(const copy_grey_call& c, rng& g) {
    SCOPED_TRACE(c.describe());
    const std::size_t dst_size = std::size_t(c.dst_bytes);
    const std::size_t size = c.shared ? std::max(dst_size, c.src_off + std::size_t(c.src_bytes))
                                      : dst_size;
    guarded_buffer buf(size);
    guarded_buffer other(c.shared ? 0 : std::size_t(c.src_bytes));
    fill(g, buf.data(), buf.size());
    fill(g, other.data(), other.size());
    bytes steps(buf.data(), buf.data() + buf.size()), ref = steps;
    const bytes src0(other.data(), other.data() + other.size());
    bytes steps_src = src0, ref_src = src0;
    auto source = [&](bytes& own, bytes& sep) {
        return c.shared ? own.data() + c.src_off : sep.data();
    };
    fused(c, buf.data(), c.shared ? buf.data() + c.src_off : other.data());
    two_steps(c, steps.data(), source(steps, steps_src));
    reference(c, ref.data(), source(ref, ref_src));
    ASSERT_EQ(steps, ref) << "the two calls against the reference model";
    ASSERT_EQ(bytes(buf.data(), buf.data() + buf.size()), steps);
    ASSERT_EQ(bytes(other.data(), other.data() + other.size()), src0) << "source was written";
}

TEST(RasterCopyGrey, EqualsCopyThenGreyInOneBuffer) {
    rng g{0x5eed0001};
    for (int i = 0; i < 4000; ++i) check(random_call(g, true), g);
}

TEST(RasterCopyGrey, EqualsCopyThenGreyAcrossBuffers) {
    rng g{0x5eed0002};
    for (int i = 0; i < 4000; ++i) check(random_call(g, false), g);
}

// The shapes the fused rows must get right on their own: each alignment of
// the destination and of the source against a word, rows of every length of
// a few pixels (the heads and tails around the four-pixel turns), and a
// destination just before, just after and right over the source.
TEST(RasterCopyGrey, AlignmentsLengthsAndNeighbours) {
    rng g{0x5eed0003};
    constexpr i32 width = 24, height = 6, whole = width * height * 3;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        for (i32 w = 1; w <= width; ++w) {
            for (i32 sy = 0; sy <= height - 2; ++sy) {
                copy_grey_call c{width, height, 0, 2, w, 2, width, height, 0, sy,
                                 whole, whole - i32(shift), true, shift};
                c.x = i32(g.in(0, width - w));
                c.src_x = i32(g.in(0, width - w));
                check(c, g);
            }
        }
    }
}

} // namespace
