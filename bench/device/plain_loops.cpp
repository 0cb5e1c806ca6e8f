// Built at -O2 on its own (bench/device/CMakeLists.txt), whatever the raster
// library's flags: a loop per operation, the rule written out per byte (per
// pixel for the white key and grey), as anyone would write it first.
#include "plain_loops.h"

#include "canvas.h"

namespace {

using u8 = std::uint8_t;

template <class Rule>
void per_byte(const plain_rows& r) {
    for (std::size_t row = 0; row < r.count; ++row) {
        u8* d = r.d + std::ptrdiff_t(row) * r.d_step;
        const u8* s = r.s + std::ptrdiff_t(row) * r.s_step;
        for (std::size_t i = 0; i < r.len; ++i) d[i] = u8(Rule{}(d[i], s[i]));
    }
}

#define RULE(name, expr)                                                                           \
    struct name {                                                                                  \
        int operator()(int d, int s) const { return expr; }                                        \
    }
RULE(copy_rule, (void(d), s));
RULE(notsrc_rule, (void(d), 255 - s));
RULE(and_rule, d & s);
RULE(or_rule, d | s);
RULE(lighten_rule, d > s ? d : s);
RULE(darken_rule, d < s ? d : s);
RULE(add_rule, d + s > 255 ? 255 : d + s);
RULE(subtract_rule, d - s < 0 ? 0 : d - s);
RULE(multiply_rule, d * s / 255);
RULE(add_product_rule, d + d * s / 255 > 255 ? 255 : d + d * s / 255);
RULE(subtract_product_rule, d - d * s / 255);
RULE(screen_inverted_rule, d + (255 - s) * (255 - d) / 255);
RULE(screen_rule, d + s * (255 - d) / 255);
#undef RULE

void white_key(const plain_rows& r) {
    for (std::size_t row = 0; row < r.count; ++row) {
        u8* d = r.d + std::ptrdiff_t(row) * r.d_step;
        const u8* s = r.s + std::ptrdiff_t(row) * r.s_step;
        for (std::size_t i = 0; i < r.len; i += 3) {
            if (s[i] == 255 && s[i + 1] == 255 && s[i + 2] == 255) continue;
            d[i] = s[i];
            d[i + 1] = s[i + 1];
            d[i + 2] = s[i + 2];
        }
    }
}

void grey(const plain_rows& r) {
    for (std::size_t row = 0; row < r.count; ++row) {
        u8* d = r.d + std::ptrdiff_t(row) * r.d_step;
        for (std::size_t i = 0; i < r.len; i += 3) {
            const u8 v = u8((d[i] + d[i + 1] + d[i + 2]) / 3);
            d[i] = d[i + 1] = d[i + 2] = v;
        }
    }
}

} // namespace

plain_fn plain_rop(std::uint32_t code) {
    switch (code) {
    case rop_srccopy: return per_byte<copy_rule>;
    case rop_notsrccopy: return per_byte<notsrc_rule>;
    case rop_srcand: return per_byte<and_rule>;
    case rop_srcpaint: return per_byte<or_rule>;
    default: return nullptr;
    }
}

plain_fn plain_blend(std::int32_t mode) {
    switch (mode) {
    case blend_lighten: return per_byte<lighten_rule>;
    case blend_darken: return per_byte<darken_rule>;
    case blend_and: return per_byte<and_rule>;
    case blend_or: return per_byte<or_rule>;
    case blend_add: return per_byte<add_rule>;
    case blend_subtract: return per_byte<subtract_rule>;
    case blend_multiply: return per_byte<multiply_rule>;
    case blend_add_product: return per_byte<add_product_rule>;
    case blend_subtract_product: return per_byte<subtract_product_rule>;
    case blend_white_key: return white_key;
    case blend_screen_inverted: return per_byte<screen_inverted_rule>;
    case blend_screen: return per_byte<screen_rule>;
    default: return nullptr;
    }
}

plain_fn plain_grey() {
    return grey;
}
