// The per-byte rules of every code and mode over all 65,536 (d, s) pairs, the
// white key's boundary, and the documented edge cases as one table.
#include "raster/canvas.h"
#include "raster_call.h"
#include "raster_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Every (d, s) pair once per channel in a 65,536 x 1 strip. Each channel runs
// through the pairs from a different start, so neighbouring bytes differ.
constexpr std::int32_t strip_pixels = 65536;
// The mask wraps the shifted start round, so a channel still meets each of the 65,536 values once.
// At pixel 0 the three channels hold 0x0000, 0x5555 and 0xAAAA; the high byte is read as d and the
// low byte as s, so channel 1 starts at d = 0x55, s = 0x55.
constexpr int pair_of(int pixel, int channel) { return (pixel + channel * 0x5555) & 0xFFFF; }

// The constructor fills both buffers the same way each time, so a freshly built strip doubles as
// the expected value of a source that must stay unwritten, and expect_strip can work out the
// inputs from the indices alone.
struct strip {
    bytes dst = bytes(strip_pixels * 3);
    bytes src = bytes(strip_pixels * 3);
    strip() {
        for (int i = 0; i < strip_pixels; ++i) {
            for (int c = 0; c < 3; ++c) {
                dst[i * 3 + c] = static_cast<std::uint8_t>(pair_of(i, c) >> 8);
                src[i * 3 + c] = static_cast<std::uint8_t>(pair_of(i, c) & 0xFF);
            }
        }
    }
};

// The function works on plain ints, so a sum such as 200 + 100 reaches the clamp as 300 instead of
// wrapping at 256. A null apply marks the white key, whose result depends on three bytes at once
// and so has no per-byte rule; expect_strip calls apply without a check, so that entry must not
// reach it.
struct byte_rule {
    const char* name;
    int (*apply)(int d, int s);
};

// The rules as written in the tables, kept apart from the reference model's,
// by name: every code and mode the raster library lists must have one here.
const byte_rule blend_rules[] = {
    {"lighten", [](int d, int s) { return std::max(d, s); }},
    {"darken", [](int d, int s) { return std::min(d, s); }},
    {"and", [](int d, int s) { return d & s; }},
    {"or", [](int d, int s) { return d | s; }},
    {"add", [](int d, int s) { return std::min(d + s, 255); }},
    {"subtract", [](int d, int s) { return std::max(d - s, 0); }},
    {"multiply", [](int d, int s) { return (d * s) / 255; }},
    {"add_product", [](int d, int s) { return std::min(d + (d * s) / 255, 255); }},
    {"subtract_product", [](int d, int s) { return d - (d * s) / 255; }},
    {"screen_inverted", [](int d, int s) { return d + ((255 - s) * (255 - d)) / 255; }},
    {"screen", [](int d, int s) { return d + (s * (255 - d)) / 255; }},
};

struct rop_rule {
    std::uint32_t code;
    byte_rule rule;
};
const rop_rule rop_rules[] = {
    {0x00CC0020, {"srccopy", [](int, int s) { return s; }}},
    {0x00330008, {"notsrccopy", [](int, int s) { return 255 - s; }}},
    {0x008800C6, {"srcand", [](int d, int s) { return d & s; }}},
    {0x00EE0086, {"srcpaint", [](int d, int s) { return d | s; }}},
};

const byte_rule* rule_named(const char* name) {
    for (const byte_rule& r : blend_rules)
        if (std::string(r.name) == name) return &r;
    return nullptr;
}

// Checks a processed strip byte by byte; reports the first few differences.
void expect_strip(const bytes& got, const byte_rule& rule, const char* who) {
    // The limit is tested once per pixel, not once per byte: after seven failures one more pixel
    // is still checked, so up to ten can be reported before the loop stops.
    int failures = 0;
    for (int i = 0; i < strip_pixels && failures < 8; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The inputs come from the indices because the operation wrote its result over dst,
            // and the old d is gone from the buffer.
            const int d = pair_of(i, c) >> 8, s = pair_of(i, c) & 0xFF;
            const int want = rule.apply(d, s);
            // Catches a mistake in the rule table itself. The assertion returns from this helper
            // only, so the calling test goes on to its next check.
            ASSERT_TRUE(want >= 0 && want <= 255) << rule.name << " d=" << d << " s=" << s;
            if (got[i * 3 + c] != want) {
                ADD_FAILURE() << who << " " << rule.name << ": d=" << d << " s=" << s
                              << " channel " << c << " gave " << int(got[i * 3 + c])
                              << ", want " << want;
                ++failures;
            }
        }
    }
}

// The lists and this test's tables name the same codes and modes: a mode
// added to the library with no rule here fails, rather than go untested.
TEST(RasterRules, EveryListedCodeAndModeHasARuleHere) {
    std::vector<std::string> listed, here;
    for (const raster_op_row& row : rop_table) listed.push_back(row.name);
    for (const rop_rule& r : rop_rules) here.push_back(r.rule.name);
    EXPECT_EQ(listed, here) << "the codes of canvas.h against this test's";
    for (const raster_op_row& row : blend_table) {
        EXPECT_EQ(row.kind == rule_kind::bytes, rule_named(row.name) != nullptr)
            << "blend mode " << row.name << ": a per-byte mode needs its rule in this test";
    }
    for (const rop_rule& r : rop_rules) EXPECT_TRUE(rop_known(r.code)) << r.rule.name;
}

// Checks both the canvas function and the reference model against the rule table, not just against
// each other, so an error the two share still shows up.
TEST(RasterRules, EveryCodeOnAllBytePairs) {
    for (const auto& r : rop_rules) {
        strip impl, ref;
        // The strip is one row high and the rectangle covers it whole, so clipping and row order
        // play no part. The last two arguments are the buffer sizes in bytes, 65,536 * 3 =
        // 196,608.
        canvas_copy_rop(impl.dst.data(), strip_pixels, 1, 0, 0, strip_pixels, 1, impl.src.data(),
                        strip_pixels, 1, 0, 0, r.code, strip_pixels * 3, strip_pixels * 3);
        ref_canvas_copy_rop(ref.dst.data(), strip_pixels, 1, 0, 0, strip_pixels, 1,
                            ref.src.data(), strip_pixels, 1, 0, 0, r.code, strip_pixels * 3,
                            strip_pixels * 3);
        expect_strip(impl.dst, r.rule, "canvas_copy_rop");
        expect_strip(ref.dst, r.rule, "reference");
        EXPECT_EQ(impl.src, strip().src) << "source written by " << r.rule.name;
    }
}

TEST(RasterRules, EveryPerChannelModeOnAllBytePairs) {
    for (const raster_op_row& row : blend_table) {
        const byte_rule* rule = rule_named(row.name);
        if (row.kind != rule_kind::bytes || rule == nullptr) continue;
        const auto mode = std::int32_t(row.value);
        strip impl, ref;
        canvas_blend(impl.dst.data(), strip_pixels, 1, 0, 0, strip_pixels, 1, impl.src.data(),
                     strip_pixels, 1, 0, 0, mode, strip_pixels * 3, strip_pixels * 3);
        ref_canvas_blend(ref.dst.data(), strip_pixels, 1, 0, 0, strip_pixels, 1, ref.src.data(),
                         strip_pixels, 1, 0, 0, mode, strip_pixels * 3, strip_pixels * 3);
        expect_strip(impl.dst, *rule, "canvas_blend");
        expect_strip(ref.dst, *rule, "reference");
        EXPECT_EQ(impl.src, strip().src) << "source written by " << row.name;
    }
}

// White key on the strip: no pixel of it is all white, so every one is copied.
TEST(RasterRules, WhiteKeyCopiesEveryNonWhitePixelOfAllBytePairs) {
    strip impl;
    const strip before;
    canvas_blend(impl.dst.data(), strip_pixels, 1, 0, 0, strip_pixels, 1, impl.src.data(),
                 strip_pixels, 1, 0, 0, blend_white_key, strip_pixels * 3, strip_pixels * 3);
    for (int i = 0; i < strip_pixels; ++i) {
        // The source bytes of neighbouring channels lie 0x55 apart modulo 256: when the first is
        // 0xFF, the second is 0x54. The white branch is therefore not reached on this strip;
        // WhiteKeyBoundary covers it.
        const bool white = before.src[i * 3] == 255 && before.src[i * 3 + 1] == 255 &&
                           before.src[i * 3 + 2] == 255;
        for (int c = 0; c < 3; ++c) {
            const auto want = white ? before.dst[i * 3 + c] : before.src[i * 3 + c];
            ASSERT_EQ(impl.dst[i * 3 + c], want) << "pixel " << i << " channel " << c;
        }
    }
}

// Every source pixel made of 0, 254 and 255, over a few destinations: only
// (255, 255, 255) keeps the destination, and the copy is always whole.
TEST(RasterRules, WhiteKeyBoundary) {
    const std::array<std::uint8_t, 3> levels = {0, 254, 255};
    // (1, 2, 3) tells a kept destination from a copied white pixel and would show swapped
    // channels; on (255, 255, 255) keeping and copying white look the same.
    const std::array<std::array<std::uint8_t, 3>, 3> dsts = {{{1, 2, 3}, {255, 255, 255}, {0, 0, 0}}};
    bytes dst, src, want;
    for (const auto& d : dsts) {
        for (auto a : levels) {
            for (auto b : levels) {
                for (auto c : levels) {
                    const bool white = a == 255 && b == 255 && c == 255;
                    dst.insert(dst.end(), d.begin(), d.end());
                    src.insert(src.end(), {a, b, c});
                    if (white) {
                        want.insert(want.end(), d.begin(), d.end());
                    } else {
                        // A pixel with some white bytes, such as (255, 255, 254), is copied with
                        // its 255s too; a key applied byte by byte would leave the destination in
                        // those two channels.
                        want.insert(want.end(), {a, b, c});
                    }
                }
            }
        }
    }
    const auto n = static_cast<std::int32_t>(dst.size() / 3);
    canvas_blend(dst.data(), n, 1, 0, 0, n, 1, src.data(), n, 1, 0, 0, blend_white_key, n * 3,
                 n * 3);
    EXPECT_EQ(dst, want);
}

// Grey on all (b0, b1) pairs with b2 running through a third sequence.
TEST(RasterRules, GreyIsTheTruncatedMean) {
    strip s;
    // Gives the third byte a sequence of its own: cut to a byte, neighbouring pixels differ by 7,
    // or by 8 where i >> 8 steps up.
    for (int i = 0; i < strip_pixels; ++i) s.dst[i * 3 + 2] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    const bytes in = s.dst;
    canvas_grey(s.dst.data(), strip_pixels, 1, 0, 0, strip_pixels, 1, strip_pixels * 3);
    for (int i = 0; i < strip_pixels; ++i) {
        // The bytes are promoted to int before they are added, so the sum, at most 765, does not
        // wrap. (10, 20, 31) adds up to 61 and gives 20.
        const int v = (in[i * 3] + in[i * 3 + 1] + in[i * 3 + 2]) / 3;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(s.dst[i * 3 + c], v) << "pixel " << i;
    }
}

// --- The documented edge cases ------------------------------------------------------

using raster_test::op;
using rgb = std::array<std::uint8_t, 3>;

// EdgeCases fills both buffers with single colours, runs the operation once and expects one
// unbroken run of changed pixels in one colour. A case whose result has gaps or several colours
// does not fit this form.
struct edge_case {
    const char* what;
    op kind;
    std::int64_t code_or_mode; // a rop code or a blend mode
    std::int32_t width, height;
    std::int32_t x, y, w, h; // the source rectangle sits at the same place
    rgb d, s;                // every destination pixel starts as d, every source pixel is s
    // Counted from the start of the buffer, where the bottom image row comes first: image row y
    // starts at pixel (height - 1 - y) * width. With a count of 0 nothing changes and want is not
    // read.
    std::int32_t first, count; // the pixels (linear index) that change...
    rgb want;                  // ...and what they become
};

constexpr std::int64_t srccopy = 0x00CC0020;

// Divisions truncate: 200 * 100 / 255 is 78; 100 * 100 / 255 is 39, hence 139 for add_product and
// 61 for subtract_product; screen adds 100 * 155 / 255 = 60 to 100, and screen_inverted adds 155 *
// 155 / 255 = 94. In the wrap cases image row 1 of 3 is also memory row 1, so the first pixel is
// 240 + 235 = 475.
const edge_case edge_cases[] = {
    {"w = 0", op::rop, srccopy, 4, 4, 0, 0, 0, 4, {1, 1, 1}, {9, 9, 9}, 0, 0, {}},
    {"h = 0", op::blend, blend_add, 4, 4, 0, 0, 4, 0, {1, 1, 1}, {9, 9, 9}, 0, 0, {}},
    {"w < 0", op::rop, srccopy, 4, 4, 2, 0, -1, 4, {1, 1, 1}, {9, 9, 9}, 0, 0, {}},
    {"h < 0", op::grey, 0, 4, 4, 0, 0, 4, -2, {1, 2, 9}, {}, 0, 0, {}},
    {"w, h < 0", op::blend, blend_or, 4, 4, 3, 3, -4, -4, {1, 1, 1}, {9, 9, 9}, 0, 0, {}},
    {"multiply 200 x 100", op::blend, blend_multiply, 1, 1, 0, 0, 1, 1, {200, 200, 200}, {100, 100, 100}, 0, 1, {78, 78, 78}},
    {"multiply by 255 keeps d", op::blend, blend_multiply, 1, 1, 0, 0, 1, 1, {0, 77, 255}, {255, 255, 255}, 0, 1, {0, 77, 255}},
    {"multiply by 0", op::blend, blend_multiply, 1, 1, 0, 0, 1, 1, {200, 1, 255}, {0, 0, 0}, 0, 1, {0, 0, 0}},
    {"add_product 100, 100", op::blend, blend_add_product, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {100, 100, 100}, 0, 1, {139, 139, 139}},
    {"add_product clamps 356", op::blend, blend_add_product, 1, 1, 0, 0, 1, 1, {200, 200, 200}, {200, 200, 200}, 0, 1, {255, 255, 255}},
    {"subtract_product 100, 100", op::blend, blend_subtract_product, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {100, 100, 100}, 0, 1, {61, 61, 61}},
    {"subtract_product 200, 200", op::blend, blend_subtract_product, 1, 1, 0, 0, 1, 1, {200, 200, 200}, {200, 200, 200}, 0, 1, {44, 44, 44}},
    {"screen_inverted 0, 0", op::blend, blend_screen_inverted, 1, 1, 0, 0, 1, 1, {0, 0, 0}, {0, 0, 0}, 0, 1, {255, 255, 255}},
    {"screen_inverted 100, 100", op::blend, blend_screen_inverted, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {100, 100, 100}, 0, 1, {194, 194, 194}},
    {"screen_inverted 100, 255", op::blend, blend_screen_inverted, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {255, 255, 255}, 0, 1, {100, 100, 100}},
    {"screen 100, 100", op::blend, blend_screen, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {100, 100, 100}, 0, 1, {160, 160, 160}},
    {"screen 100, 255", op::blend, blend_screen, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {255, 255, 255}, 0, 1, {255, 255, 255}},
    {"screen by 0 keeps d", op::blend, blend_screen, 1, 1, 0, 0, 1, 1, {100, 0, 255}, {0, 0, 0}, 0, 1, {100, 0, 255}},
    {"white key: white keeps d", op::blend, blend_white_key, 1, 1, 0, 0, 1, 1, {1, 2, 3}, {255, 255, 255}, 0, 1, {1, 2, 3}},
    {"white key: near white copied whole", op::blend, blend_white_key, 1, 1, 0, 0, 1, 1, {1, 2, 3}, {255, 255, 254}, 0, 1, {255, 255, 254}},
    {"add 200 + 100 clamps", op::blend, blend_add, 1, 1, 0, 0, 1, 1, {200, 200, 200}, {100, 100, 100}, 0, 1, {255, 255, 255}},
    {"subtract 100 - 200 clamps", op::blend, blend_subtract, 1, 1, 0, 0, 1, 1, {100, 100, 100}, {200, 200, 200}, 0, 1, {0, 0, 0}},
    {"grey (10, 20, 31)", op::grey, 0, 1, 1, 0, 0, 1, 1, {10, 20, 31}, {}, 0, 1, {20, 20, 20}},
    {"notsrccopy of 0", op::rop, 0x00330008, 1, 1, 0, 0, 1, 1, {7, 7, 7}, {0, 0, 0}, 0, 1, {255, 255, 255}},
    {"unknown code", op::rop, 0x00CC0021, 1, 1, 0, 0, 1, 1, {7, 7, 7}, {9, 9, 9}, 0, 0, {}},
    {"code 0", op::rop, 0, 1, 1, 0, 0, 1, 1, {7, 7, 7}, {9, 9, 9}, 0, 0, {}},
    {"mode 12", op::blend, 12, 1, 1, 0, 0, 1, 1, {7, 7, 7}, {9, 9, 9}, 0, 0, {}},
    {"mode -1", op::blend, -1, 1, 1, 0, 0, 1, 1, {7, 7, 7}, {9, 9, 9}, 0, 0, {}},
    // 4 x 4 rectangle at y = 2: its two bottom rows lie below the image (at
    // negative offsets) and are skipped; rows 0 and 1 in memory are written.
    {"bottom rows below the image", op::rop, srccopy, 4, 4, 0, 2, 4, 4, {1, 1, 1}, {9, 9, 9}, 0, 8, {9, 9, 9}},
    {"bottom rows below the image, grey", op::grey, 0, 4, 4, 1, 3, 2, 3, {3, 6, 9}, {}, 1, 2, {6, 6, 6}},
    // 10 pixels at x = 235 on a 240-wide buffer: 235..239 of memory row 1,
    // then 0..4 of memory row 2 (the row above).
    {"past the right edge wraps to the row above", op::rop, srccopy, 240, 3, 235, 1, 10, 1, {1, 1, 1}, {9, 9, 9}, 475, 10, {9, 9, 9}},
    {"past the right edge wraps, blend", op::blend, blend_lighten, 240, 3, 235, 1, 10, 1, {1, 1, 1}, {9, 9, 9}, 475, 10, {9, 9, 9}},
    {"wholly above the image", op::rop, srccopy, 4, 4, 0, -10, 4, 2, {1, 1, 1}, {9, 9, 9}, 0, 0, {}},
    {"wholly below the image", op::blend, blend_add, 4, 4, 0, 8, 4, 3, {1, 1, 1}, {9, 9, 9}, 0, 0, {}},
};

TEST(RasterRules, EdgeCases) {
    for (const auto& c : edge_cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t n = c.width * c.height;
        bytes dst, src, want;
        for (std::int32_t i = 0; i < n; ++i) {
            dst.insert(dst.end(), c.d.begin(), c.d.end());
            src.insert(src.end(), c.s.begin(), c.s.end());
            const bool changes = i >= c.first && i < c.first + c.count;
            const rgb& p = changes ? c.want : c.d;
            want.insert(want.end(), p.begin(), p.end());
        }
        // The reference model gets its own copy of the untouched destination, since both runs
        // write in place and each is compared with want.
        bytes ref = dst;
        raster_test::call args;
        args.kind = c.kind;
        args.dw = args.sw = c.width;
        args.dh = args.sh = c.height;
        args.x = args.sx = c.x;
        args.y = args.sy = c.y;
        args.w = c.w;
        args.h = c.h;
        args.code = static_cast<std::uint32_t>(c.code_or_mode);
        args.mode = static_cast<std::int32_t>(c.code_or_mode);
        args.dst_bytes = args.src_bytes = n * 3;
        raster_test::run_impl(args, dst.data(), src.data());
        raster_test::run_ref(args, ref.data(), src.data());
        EXPECT_EQ(dst, want) << "canvas operation";
        EXPECT_EQ(ref, want) << "reference model";
    }
}

// Every code and mode outside the tables leaves both buffers alone, even on a
// rectangle that would otherwise change every byte.
TEST(RasterRules, UnknownCodesAndModesChangeNothing) {
    // Several are near misses of the real codes: one too high, the low half cleared, or a bit set
    // in the top byte. A lookup that compared only part of the code would accept some of them.
    const std::uint32_t codes[] = {0,          1,          0x00CC0021, 0x00CC0000, 0x01CC0020,
                                   0x00330009, 0x008800C7, 0x00EE0087, 0x00FF0062, 0xFFFFFFFF};
    // 12 is one past the last mode and -1 one before the first; 256 would turn into mode 0 if it
    // were cut to eight bits.
    const std::int32_t modes[] = {-1, 12, 13, 255, 256, INT32_MIN, INT32_MAX, -12};
    bytes dst(4 * 4 * 3), src(4 * 4 * 3);
    for (std::size_t i = 0; i < dst.size(); ++i) {
        dst[i] = static_cast<std::uint8_t>(i * 37 + 11);
        // The complement differs from dst in every bit, so a stray copy would change all 48 bytes.
        src[i] = static_cast<std::uint8_t>(~dst[i]);
    }
    // The same buffers go through all the calls, so one unwanted write can make the later checks
    // fail as well; the first failure is the one to look at.
    const bytes d0 = dst, s0 = src;
    for (auto code : codes) {
        canvas_copy_rop(dst.data(), 4, 4, 0, 0, 4, 4, src.data(), 4, 4, 0, 0, code, 48, 48);
        EXPECT_EQ(dst, d0) << "code " << code;
    }
    for (auto mode : modes) {
        canvas_blend(dst.data(), 4, 4, 0, 0, 4, 4, src.data(), 4, 4, 0, 0, mode, 48, 48);
        EXPECT_EQ(dst, d0) << "mode " << mode;
    }
    EXPECT_EQ(src, s0);
}

} // namespace
