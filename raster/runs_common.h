// What both families of row loops share (runs.cpp says which one a build
// compiles): the rules of each code and mode on one byte or pixel, how a
// destination row lies against its source row, and the walk over the rows.
// Private to the raster library.
#pragma once

#include "raster/runs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Which loops the build compiles: the 32-byte blocks where the target has a
// vector unit for them, plain loops elsewhere. RASTER_PLAIN_LOOPS asks for the
// plain loops on any target (the tests build both on the desktop).
#if !defined(RASTER_PLAIN_LOOPS) && (defined(__SSE2__) || defined(__ARM_NEON))
#define RASTER_VECTOR_BLOCKS 1
#else
#define RASTER_VECTOR_BLOCKS 0
#endif

// Everything a cloned loop calls is inlined into it: a helper compiled on its
// own would run with the baseline instruction set.
#define RASTER_INLINE inline __attribute__((always_inline))

namespace raster_rows {

using u8 = std::uint8_t;

// --- Arithmetic rules on one byte --------------------------------------------------

// floor(t / 255) for t = a * b in 0..65025, with no division or high multiply,
// from t + 1: (u + (u >> 8)) >> 8 with u = t + 1 is exact on that range
// (checked below). The loops may pass the 1 in a register, so that the
// product and the addition are one multiply-accumulate.
constexpr unsigned div255_of_next(unsigned u) {
    return (u + (u >> 8)) >> 8;
}
constexpr unsigned div255(unsigned t) {
    return div255_of_next(t + 1);
}
constexpr bool div255_exact() {
    for (unsigned t = 0; t <= 255 * 255; ++t) {
        if (div255(t) != t / 255) return false;
    }
    return true;
}
static_assert(div255_exact());

// Saturating byte add and subtract, in the min form, which stays in bytes.
constexpr unsigned add_sat(unsigned d, unsigned s) {
    return d + (s < 255 - d ? s : 255 - d);
}
constexpr unsigned sub_sat(unsigned d, unsigned s) {
    return d - (d < s ? d : s);
}

// --- Per-byte combiners: new destination byte from d and s --------------------

struct op_notsrccopy {
    static RASTER_INLINE constexpr u8 byte(unsigned, unsigned s, unsigned = 1) { return u8(255 - s); }
};
struct op_and {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned = 1) { return u8(d & s); }
};
struct op_or {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned = 1) { return u8(d | s); }
};
struct op_lighten {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned = 1) { return u8(d > s ? d : s); }
};
struct op_darken {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned = 1) { return u8(d < s ? d : s); }
};
struct op_add {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned = 1) { return u8(add_sat(d, s)); }
};
struct op_subtract {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned = 1) { return u8(sub_sat(d, s)); }
};
// The products take the 1 that div255 adds as `one` (always 1).
struct op_multiply {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned one = 1) {
        return u8(div255_of_next(d * s + one));
    }
};
// d + d * s / 255 <= 510: one compare clamps it.
struct op_add_product {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned one = 1) {
        const unsigned sum = d + div255_of_next(d * s + one);
        return u8(sum < 255 ? sum : 255);
    }
};
// d * s / 255 <= d, so no clamp.
struct op_subtract_product {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned one = 1) {
        return u8(d - div255_of_next(d * s + one));
    }
};
// (255 - s)(255 - d) / 255 <= 255 - d, so the sum stays a byte.
struct op_screen_inverted {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned one = 1) {
        return u8(d + div255_of_next((255 - s) * (255 - d) + one));
    }
};
struct op_screen {
    static RASTER_INLINE constexpr u8 byte(unsigned d, unsigned s, unsigned one = 1) {
        return u8(d + div255_of_next(s * (255 - d) + one));
    }
};

// --- Per-pixel rules ------------------------------------------------------------------

// The key is tested on the source pixel before any byte of the destination
// pixel is written; the copy then goes byte by byte, as an overlapping call
// must see it.
RASTER_INLINE void white_key_pixel(u8* d, const u8* s) {
    if ((s[0] & s[1] & s[2]) == 255) return;
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// --- How a destination row lies against its source row --------------------------

// The destination's start minus the source's, in bytes (the rows may lie in
// different buffers, so this is not a pointer difference).
RASTER_INLINE std::ptrdiff_t gap(const u8* d, const u8* s) {
    return std::ptrdiff_t(reinterpret_cast<std::uintptr_t>(d) - reinterpret_cast<std::uintptr_t>(s));
}
// Rows of len bytes that share no byte.
RASTER_INLINE bool apart(std::ptrdiff_t g, std::size_t len) {
    return g >= std::ptrdiff_t(len) || g <= -std::ptrdiff_t(len);
}
// The destination starts inside the source: the row reads bytes it has
// already written, and only the walk's own order gives the result.
RASTER_INLINE bool reads_own_writes(std::ptrdiff_t g, std::size_t len) {
    return g > 0 && g < std::ptrdiff_t(len);
}

// Calls Row::row(d, s, len) for each row, in increasing row order; rows that
// follow each other in both buffers (a rectangle as wide as its buffers) are
// one row.
template <class Row>
RASTER_INLINE void each_row(const row_set& r) {
    const auto len = std::ptrdiff_t(r.len);
    if (r.count > 1 && r.d_step == len && r.s_step == len) {
        Row::row(r.d, r.s, r.len * r.count);
        return;
    }
    for (std::size_t i = 0; i < r.count; ++i) {
        const auto at = std::ptrdiff_t(i);
        Row::row(r.d + at * r.d_step, r.s + at * r.s_step, r.len);
    }
}

// --- The per-byte loops, by mode -----------------------------------------------------

// Defines rows_<name> of every mode whose rule applies to each byte, and the
// inverted copy's, as the family's own rows_per_byte<op_<name>>: each family
// writes its per-byte loop once and its pixel loops by hand.
#define RASTER_PER_BYTE_LOOP_bytes(name) \
    void rows_##name(const row_set& r) { rows_per_byte<raster_rows::op_##name>(r); }
#define RASTER_PER_BYTE_LOOP_pixels(name)
#define RASTER_PER_BYTE_LOOP(name, NAME, mode, kind, rule) RASTER_PER_BYTE_LOOP_##kind(name)
#define RASTER_DEFINE_PER_BYTE_LOOPS()                \
    RASTER_BLEND_MODES(RASTER_PER_BYTE_LOOP)          \
    RASTER_PER_BYTE_LOOP_bytes(notsrccopy)

// --- Copy -------------------------------------------------------------------------

// A copy in increasing byte order equals memmove unless the destination starts
// inside the source, where the forward walk repeats the bytes it has already
// written.
struct copy_row {
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
        const std::ptrdiff_t g = gap(d, s);
        if (g == 0) return;
        if (!reads_own_writes(g, len)) {
            std::memmove(d, s, len);
            return;
        }
        for (std::size_t k = 0; k < len; ++k) d[k] = s[k];
    }
};

} // namespace raster_rows
