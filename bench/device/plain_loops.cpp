// Built at -O2 on its own (bench/device/CMakeLists.txt), whatever the raster
// library's flags: a loop per operation, the rule written out per byte (per
// pixel for the white key and grey), as anyone would write it first; and
// the fair form of each, as one would write it knowing the compiler: the
// row length and pointers in locals, the rows restrict (their stores then
// cannot change the length or the other row).
#include "plain_loops.h"

#include "raster/canvas.h"

namespace {

using u8 = std::uint8_t;

// Rule is a template argument, so each operation gets its own loop with a direct call the compiler
// can inline; only the call of the whole loop goes through a plain_fn pointer.
template <int (*Rule)(int, int)>
void per_byte(const plain_rows& r) {
    for (std::size_t row = 0; row < r.count; ++row) {
        // The cast keeps the row offset signed, so a negative step would walk upwards as well.
        u8* d = r.d + std::ptrdiff_t(row) * r.d_step;
        const u8* s = r.s + std::ptrdiff_t(row) * r.s_step;
        // Rules work in int and see the destination byte before it is overwritten. The cast back
        // keeps the low eight bits, so a rule must return 0 to 255.
        for (std::size_t i = 0; i < r.len; ++i) d[i] = u8(Rule(d[i], s[i]));
    }
}

template <int (*Rule)(int, int)>
void per_byte_fair(const plain_rows& r) {
    const std::size_t len = r.len, count = r.count;
    const std::ptrdiff_t d_step = r.d_step, s_step = r.s_step;
    u8* row_d = r.d;
    const u8* row_s = r.s;
    for (std::size_t row = 0; row < count; ++row, row_d += d_step, row_s += s_step) {
        u8* __restrict d = row_d;
        const u8* __restrict s = row_s;
        for (std::size_t i = 0; i < len; ++i) d[i] = u8(Rule(d[i], s[i]));
    }
}

int copy_rule(int d, int s) {
    (void)d;
    return s;
}
int notsrc_rule(int d, int s) {
    (void)d;
    return 255 - s;
}
int and_rule(int d, int s) {
    return d & s;
}
int or_rule(int d, int s) {
    return d | s;
}
int lighten_rule(int d, int s) {
    return d > s ? d : s;
}
int darken_rule(int d, int s) {
    return d < s ? d : s;
}
int add_rule(int d, int s) {
    // Saturates: 200 + 100 gives 255, where a bare cast would give 44.
    return d + s > 255 ? 255 : d + s;
}
int subtract_rule(int d, int s) {
    return d - s < 0 ? 0 : d - s;
}
int multiply_rule(int d, int s) {
    // The division truncates: 100 * 100 / 255 is 39.
    return d * s / 255;
}
int add_product_rule(int d, int s) {
    // The product is truncated before the sum is clamped: d = 200, s = 100 gives 200 + 78 = 278,
    // hence 255.
    return d + d * s / 255 > 255 ? 255 : d + d * s / 255;
}
int subtract_product_rule(int d, int s) {
    // Needs no clamp, since d * s / 255 never exceeds d: 200 and 100 give 200 - 78 = 122.
    return d - d * s / 255;
}
int screen_inverted_rule(int d, int s) {
    // The added term is at most 255 - d, so the sum stays within a byte: d = 200, s = 100 gives
    // 200 + 33 = 233.
    return d + (255 - s) * (255 - d) / 255;
}
int screen_rule(int d, int s) {
    return d + s * (255 - d) / 255;
}

// Steps by whole pixels, so len must be a multiple of 3; otherwise the last step would run past
// the row.
void white_key(const plain_rows& r) {
    for (std::size_t row = 0; row < r.count; ++row) {
        u8* d = r.d + std::ptrdiff_t(row) * r.d_step;
        const u8* s = r.s + std::ptrdiff_t(row) * r.s_step;
        for (std::size_t i = 0; i < r.len; i += 3) {
            // One channel below 255 is enough to have the pixel copied: 255, 255, 254 is not
            // skipped.
            if (s[i] == 255 && s[i + 1] == 255 && s[i + 2] == 255) continue;
            d[i] = s[i];
            d[i + 1] = s[i + 1];
            d[i + 2] = s[i + 2];
        }
    }
}

// Works in place on the destination; the source pointer and its step are not read.
void grey(const plain_rows& r) {
    for (std::size_t row = 0; row < r.count; ++row) {
        u8* d = r.d + std::ptrdiff_t(row) * r.d_step;
        for (std::size_t i = 0; i < r.len; i += 3) {
            // The sum is an int of at most 765, so it cannot wrap before the division: 10, 20, 31
            // give 61 / 3 = 20.
            const u8 v = u8((d[i] + d[i + 1] + d[i + 2]) / 3);
            d[i] = d[i + 1] = d[i + 2] = v;
        }
    }
}

void white_key_fair(const plain_rows& r) {
    const std::size_t len = r.len, count = r.count;
    for (std::size_t row = 0; row < count; ++row) {
        u8* __restrict d = r.d + std::ptrdiff_t(row) * r.d_step;
        const u8* __restrict s = r.s + std::ptrdiff_t(row) * r.s_step;
        for (std::size_t i = 0; i < len; i += 3) {
            if (s[i] == 255 && s[i + 1] == 255 && s[i + 2] == 255) continue;
            d[i] = s[i];
            d[i + 1] = s[i + 1];
            d[i + 2] = s[i + 2];
        }
    }
}

void grey_fair(const plain_rows& r) {
    const std::size_t len = r.len, count = r.count;
    for (std::size_t row = 0; row < count; ++row) {
        u8* __restrict d = r.d + std::ptrdiff_t(row) * r.d_step;
        for (std::size_t i = 0; i < len; i += 3) {
            const u8 v = u8((d[i] + d[i + 1] + d[i + 2]) / 3);
            d[i] = d[i + 1] = d[i + 2] = v;
        }
    }
}

} // namespace

plain_fn plain_rop(std::uint32_t code, bool fair) {
    switch (code) {
    case rop_srccopy:
        return fair ? per_byte_fair<copy_rule> : per_byte<copy_rule>;
    case rop_notsrccopy:
        return fair ? per_byte_fair<notsrc_rule> : per_byte<notsrc_rule>;
    case rop_srcand:
        return fair ? per_byte_fair<and_rule> : per_byte<and_rule>;
    case rop_srcpaint:
        return fair ? per_byte_fair<or_rule> : per_byte<or_rule>;
    default:
        return nullptr;
    }
}

plain_fn plain_blend(std::int32_t mode, bool fair) {
    switch (mode) {
    case blend_lighten:
        return fair ? per_byte_fair<lighten_rule> : per_byte<lighten_rule>;
    case blend_darken:
        return fair ? per_byte_fair<darken_rule> : per_byte<darken_rule>;
    case blend_and:
        return fair ? per_byte_fair<and_rule> : per_byte<and_rule>;
    case blend_or:
        return fair ? per_byte_fair<or_rule> : per_byte<or_rule>;
    case blend_add:
        return fair ? per_byte_fair<add_rule> : per_byte<add_rule>;
    case blend_subtract:
        return fair ? per_byte_fair<subtract_rule> : per_byte<subtract_rule>;
    case blend_multiply:
        return fair ? per_byte_fair<multiply_rule> : per_byte<multiply_rule>;
    case blend_add_product:
        return fair ? per_byte_fair<add_product_rule> : per_byte<add_product_rule>;
    case blend_subtract_product:
        return fair ? per_byte_fair<subtract_product_rule> : per_byte<subtract_product_rule>;
    case blend_white_key:
        return fair ? white_key_fair : white_key;
    case blend_screen_inverted:
        return fair ? per_byte_fair<screen_inverted_rule> : per_byte<screen_inverted_rule>;
    case blend_screen:
        return fair ? per_byte_fair<screen_rule> : per_byte<screen_rule>;
    default:
        return nullptr;
    }
}

plain_fn plain_grey(bool fair) {
    return fair ? grey_fair : grey;
}
