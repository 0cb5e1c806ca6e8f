// Rectangles of up to 2^31 - 1 pixels a side on small buffers. Walking them
// pixel by pixel would take centuries, so each test runs under a watchdog, and
// the expected bytes come from the windowed model, which visits only the rows
// that can meet the buffers.
#include "raster/canvas.h"
#include "guarded.h"
#include "raster_call.h"
#include "test_time.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using place = guarded_buffer::place;
using namespace raster_test;

// Ends the process when a test runs for more than a few seconds: a call that
// walks the pixels outside the buffers never returns in time.
extern "C" void on_alarm(int) {
    static const char message[] = "\nraster call still running after the watchdog's limit\n";
    [[maybe_unused]] auto n = write(2, message, sizeof message - 1);
    _exit(3);
}

class RasterLarge : public ::testing::Test {
  protected:
    void SetUp() override {
        std::signal(SIGALRM, on_alarm);
        alarm(test_seconds(30));
    }
    void TearDown() override { alarm(0); }
};

void fill(std::uint8_t* p, std::size_t n, unsigned salt) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 131 + salt * 29 + (i >> 5));
}

// Runs a call on guarded buffers and compares with the windowed model; with
// expect_change, the model must also have changed something (so the case
// reaches the buffer as intended). Returns false when the model declined.
bool check(const call& c, place where, bool expect_change, std::int64_t max_rows = 100000) {
    SCOPED_TRACE(c.describe());
    guarded_buffer dst(c.dst_size(), where), src(c.src_size(), where);
    fill(dst.data(), dst.size(), 1);
    fill(src.data(), src.size(), 2);
    const bytes d0(dst.data(), dst.data() + dst.size());
    const bytes s0(src.data(), src.data() + src.size());
    bytes want = d0;
    if (!run_windowed(c, want.data(), s0.data(), max_rows)) return false;
    if (expect_change) {
        EXPECT_NE(want, d0) << "the case was meant to reach the buffer";
    } else {
        EXPECT_EQ(want, d0) << "the case was meant to miss the buffer";
    }
    run_impl(c, dst.data(), src.data());
    EXPECT_EQ(bytes(dst.data(), dst.data() + dst.size()), want);
    EXPECT_EQ(bytes(src.data(), src.data() + src.size()), s0);
    return true;
}

// The same in one buffer: source and destination share it (same pointer).
void check_shared(const call& c, place where) {
    SCOPED_TRACE(c.describe());
    ASSERT_EQ(c.dst_bytes, c.src_bytes);
    guarded_buffer buf(c.dst_size(), where);
    fill(buf.data(), buf.size(), 3);
    bytes want(buf.data(), buf.data() + buf.size());
    const bytes before = want;
    ASSERT_TRUE(run_windowed(c, want.data(), want.data(), 100000));
    EXPECT_NE(want, before) << "the case was meant to reach the buffer";
    run_impl(c, buf.data(), buf.data());
    EXPECT_EQ(bytes(buf.data(), buf.data() + buf.size()), want);
}

// 10 x 10 buffers of 300 bytes; every rectangle here misses them.
const call misses[] = {
    // Width > 0: the bottom row starts past the end, and the rows go upwards.
    {"past the end", op::rop, 10, 10, 1000, 10 - int_max, int_max, int_max, 10, 10, 0, 0, 300, 300},
    {"past the end, grey", op::grey, 10, 10, 100, 10 - int_max, int_max, int_max, 0, 0, 0, 0, 300, 0},
    // The top row ends at pixel -1.
    {"before the start", op::blend, 10, 10, int_min, 9, int_max, int_max, 10, 10, 0, 0, 300, 300},
    {"before the start, grey", op::grey, 10, 10, int_min, 9, int_max, int_max, 0, 0, 0, 0, 300, 0},
    // Width < 0: rows go downwards in memory from a start far below the buffer.
    {"negative width", op::rop, -10, 10, int_min, 10 - int_max, int_max, int_max, 10, 10, 0, 0, 300, 300},
    // Width 0: every row is the same run, just past the buffer or just before it.
    {"width 0, after", op::blend, 0, 10, 100, 0, int_max, int_max, 10, 10, 0, 0, 300, 300},
    {"width 0, before", op::grey, 0, 10, -int_max, 0, int_max, int_max, 0, 0, 0, 0, 300, 0},
    // The destination is covered everywhere, the source nowhere.
    {"source misses", op::rop, 10, 10, int_min, int_min, int_max, int_max, 10, 10, 1000, 10 - int_max, 300, 300},
    {"destination misses", op::blend, 10, 10, 1000, 10 - int_max, int_max, int_max, 10, 10, int_min, int_min, 300, 300},
    // Huge buffers' geometry: the bottom row starts near 2^62 pixels.
    {"huge width and height", op::rop, int_max, int_max, 0, int_min, int_max, int_max, int_max, int_max, 0, int_min, 300, 300},
    {"huge width, negative height", op::grey, int_max, int_min, 0, int_max, int_max, int_max, 0, 0, 0, 0, 300, 0},
    // Rows 2 * 10^9 pixels apart: the destination meets row 0 only, the
    // source row 1 only.
    {"never both in one row", op::rop, 2000000000, 10, 0, 10 - int_max, 100, int_max, -2000000000, 10, 0, 11 - int_max, 300, 300},
    // Rows 2^31 - 1 pixels apart, the top one at 2863311532 rows up, where
    // 3 * (3 + (2^31 - 1) * 2863311532) = 2^64 + 5: a 64-bit running offset
    // wraps to byte 5 there.
    {"64-bit wrap at the top row", op::blend, int_max, int_max, 3, -715827886, 3, int_max, 4, 4, 0, 0, 300, 300},
    {"64-bit wrap at the top row, grey", op::grey, int_max, int_max, 3, -715827886, 3, int_max, 0, 0, 0, 0, 300, 0},
    // Lengths that hold no whole pixel.
    {"no whole pixel", op::blend, 10, 10, int_min, int_min, int_max, int_max, 10, 10, int_min, int_min, 2, 300},
    {"negative length", op::grey, 10, 10, int_min, int_min, int_max, int_max, 0, 0, 0, 0, int_min, 0},
};

TEST_F(RasterLarge, HugeRectanglesThatMissReturnAtOnce) {
    for (auto where : {place::against_end, place::against_start}) {
        for (const auto& c : misses) check(c, where, false);
    }
}

// Huge rectangles whose in-bounds part is small: the result is the exact walk's.
const call hits[] = {
    // A 1-wide column of 2^31 - 1 rows on a 1-wide buffer: only the top 100
    // rows land in it.
    {"column, its top in the buffer", op::rop, 1, 100, 0, 0, 1, int_max, 1, 100, 0, 0, 300, 300},
    {"column, blend", op::blend, 1, 10, 0, 10 - int_max + 5, 1, int_max, 1, 10, 0, 10 - int_max + 3, 300, 300},
    // One row of 2^31 - 1 pixels from pixel -5 covers the whole buffer.
    {"one huge row", op::rop, 10, 10, -5, 9, int_max, 1, 10, 10, -7, 9, 300, 300, rop_notsrccopy},
    {"one huge row, grey", op::grey, 10, 10, -5, 9, int_max, 1, 0, 0, 0, 0, 300, 0},
    // w = h = 2^31 - 1 with rows 2^31 - 1 pixels apart: only row 0 meets.
    {"huge square, far rows", op::blend, int_max, int_max, -5, 0, int_max, int_max, int_max, int_max, -3, 0, 300, 300, rop_srccopy, blend_multiply},
    {"huge square, far rows, grey", op::grey, int_max, int_max, -5, 0, int_max, int_max, 0, 0, 0, 0, 300, 0},
    // Negative width: rows go down in memory, and a few in the middle of
    // 2^31 - 1 meet the buffer.
    {"negative width", op::rop, -3, 0, 40, -1000, 5, int_max, -3, 0, 40, -1000, 300, 300, rop_srcpaint},
    {"negative width, grey", op::grey, -3, 0, 40, -1000, 5, int_max, 0, 0, 0, 0, 300, 0},
    // Huge w on few rows: each row runs on over the rest of the buffer.
    {"huge w, 3 rows", op::blend, 4, 4, 1, 2, int_max, 3, 5, 5, 0, 3, 300, 300, rop_srccopy, blend_screen},
    // Huge h with the source column walking from a huge negative start.
    {"huge h, source from far below", op::rop, 10, 10, 0, 10 - int_max, 1, int_max, 1, 0, 50, -int_max + 20, 300, 300},
    // Rows 2^31 - 1 pixels apart, huge h: row 100 alone meets the buffers.
    {"huge h, huge width, row 100 meets", op::blend, int_max, int_max, 0, 100, 2, int_max, int_max, int_max, 7, 100, 300, 300, rop_srccopy, blend_lighten},
};

TEST_F(RasterLarge, HugeRectanglesWithSmallInBoundsParts) {
    for (auto where : {place::against_end, place::against_start}) {
        for (const auto& c : hits) {
            ASSERT_TRUE(check(c, where, true)) << c.describe();
        }
    }
}

// Same buffer for source and destination under huge rectangles: one row apart,
// so each row reads the row the one before it has just written.
TEST_F(RasterLarge, HugeRectanglesInOneBuffer) {
    const call shared[] = {
        {"column one row up", op::rop, 1, 100, 0, 100 - int_max, 1, int_max, 1, 100, 0, 101 - int_max, 300, 300},
        {"column one row down", op::blend, 1, 100, 0, 100 - int_max, 1, int_max, 1, 100, 0, 99 - int_max, 300, 300, rop_srccopy, blend_white_key},
        {"huge row over itself, one pixel ahead", op::rop, 10, 10, -5, 9, int_max, 1, 10, 10, -4, 9, 300, 300},
        {"huge row over itself, one pixel behind", op::blend, 10, 10, -5, 9, int_max, 1, 10, 10, -6, 9, 300, 300, rop_srccopy, blend_add},
    };
    for (auto where : {place::against_end, place::against_start}) {
        for (const auto& c : shared) check_shared(c, where);
    }
}

std::int32_t large(rng& g) {
    switch (g.in(0, 5)) {
    case 0: return int_max;
    case 1: return static_cast<std::int32_t>(int_max - g.in(0, 5));
    case 2: return static_cast<std::int32_t>(g.in(1, int_max));
    case 3: return static_cast<std::int32_t>(g.in(1 << 20, 1 << 28));
    default: return static_cast<std::int32_t>(g.in(1, 30));
    }
}

std::int32_t any_width(rng& g) {
    switch (g.in(0, 5)) {
    case 0: return static_cast<std::int32_t>(g.in(1, 20));
    case 1: return static_cast<std::int32_t>(g.in(-20, -1));
    case 2: return 0;
    case 3: return static_cast<std::int32_t>(g.next());
    default: return large(g) * (g.in(0, 1) ? 1 : -1);
    }
}

// Places one side so that row t (0..h-1) of the rectangle starts near pixel
// 0: height - y - h + t = 0, x small. Other rows fall where the width takes them.
void aim(rng& g, std::int32_t h, std::int32_t& width, std::int32_t& height, std::int32_t& x,
         std::int32_t& y) {
    width = any_width(g);
    height = g.in(0, 1) ? static_cast<std::int32_t>(g.next()) : static_cast<std::int32_t>(g.in(0, 50));
    const std::int64_t t = g.in(0, 2) == 0 ? g.in(0, 20) : g.in(0, std::int64_t{h} - 1);
    y = clamp32(std::int64_t{height} - h + t);
    x = static_cast<std::int32_t>(g.in(-40, 60));
    if (g.in(0, 3) == 0) x = clamp32(-std::int64_t{g.in(0, 1) ? int_max : large(g)} + g.in(-20, 60));
}

TEST_F(RasterLarge, RandomHugeRectangles) {
    rng g{11};
    int checked = 0, changed = 0;
    for (int i = 0; i < 6000; ++i) {
        call c{"random", op::rop, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const auto k = g.in(0, 9);
        c.kind = k < 3 ? op::rop : k < 8 ? op::blend : op::grey;
        c.code = g.pick(rop_codes);
        c.mode = static_cast<std::int32_t>(g.in(0, last_mode));
        c.w = large(g);
        c.h = large(g);
        aim(g, c.h, c.dw, c.dh, c.x, c.y);
        aim(g, c.h, c.sw, c.sh, c.sx, c.sy);
        c.dst_bytes = static_cast<std::int32_t>(g.in(-3, 200));
        c.src_bytes = static_cast<std::int32_t>(g.in(-3, 200));
        const auto where = i % 2 ? place::against_end : place::against_start;
        guarded_buffer dst(c.dst_size(), where), src(c.src_size(), where);
        fill(dst.data(), dst.size(), static_cast<unsigned>(i));
        fill(src.data(), src.size(), static_cast<unsigned>(i) + 7);
        const bytes d0(dst.data(), dst.data() + dst.size());
        const bytes s0(src.data(), src.data() + src.size());
        bytes want = d0;
        // Calls whose rows meeting the buffers are too many for the model are
        // left out; they would be slow for the implementation too.
        if (!run_windowed(c, want.data(), s0.data(), 2000)) continue;
        ++checked;
        changed += want != d0;
        run_impl(c, dst.data(), src.data());
        ASSERT_EQ(bytes(dst.data(), dst.data() + dst.size()), want) << c.describe();
    }
    // The generator is meant to reach the buffers often; keep it honest.
    EXPECT_GT(checked, 3000);
    EXPECT_GT(changed, 600);
    std::printf("%d calls checked, %d changed the buffer\n", checked, changed);
}

} // namespace
