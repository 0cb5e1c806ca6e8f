// The row loops. Rows whose destination and source bytes cannot interfere
// (apart, or one and the same bytes) go through blocks of 32 bytes held in
// GCC/Clang vector types, which every target compiles (as plain integer code
// where it has no vector unit); any other row goes through the plain loop in
// the walk's order. Blocks are loaded and stored with memcpy, so no access
// assumes an alignment the buffers do not have.
//
// Three shapes of block:
// - per byte: a row of len >= 32 bytes is covered by blocks from its start and
//   one last block that ends at its end, computed from the bytes as they were
//   before the block next to it was stored, so the overlap is done once;
// - per byte through 16-bit lanes (the products): the even and odd bytes of a
//   block, as the low and high halves of 16-bit lanes, are worked on apart and
//   joined again, with no widening shuffle;
// - per pixel (white key, grey): a block starts on a pixel and covers 30 bytes,
//   so byte j of every block is channel j % 3 of its pixel; each byte finds its
//   pixel's other two bytes in the blocks loaded one and two bytes to either
//   side, picked by masks of the channel. Both operations give the same result
//   when applied twice, so blocks may overlap.
// Each block loop also asks for the bytes some way ahead of it in both rows.
#include "runs.h"

#include <cstring>
#include <utility>

// The build may ask for extra copies of the loops for wider vector units,
// picked at load time (x86-64 ELF builds with GCC); elsewhere the one copy
// for the target's baseline is all.
#ifdef RASTER_X86_CLONES
#define RASTER_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RASTER_VECTOR_CLONES
#endif

// Compilers note that a 32-byte vector passed by value has another ABI
// without AVX; no vector crosses a call here (the helpers are all inlined).
// GCC takes -Wno-psabi from the build instead: it reports this after the
// pragma has gone out of reach.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wpsabi"
#endif

// Everything a cloned loop calls is inlined into it: a helper compiled on its
// own would run with the baseline instruction set.
#define RASTER_INLINE inline __attribute__((always_inline))

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;

constexpr std::size_t block = 32;
typedef u8 u8v __attribute__((vector_size(block)));
typedef u16 u16v __attribute__((vector_size(block)));

RASTER_INLINE u8v load(const u8* p) {
    u8v v;
    std::memcpy(&v, p, block);
    return v;
}
RASTER_INLINE void store(u8* p, u8v v) {
    std::memcpy(p, &v, block);
}

// Asks for the bytes some way ahead of a block: the hardware's own prefetch
// does not keep two streams ahead of a loop that also computes. A prefetch
// never faults, so it may reach past the buffer.
constexpr std::uintptr_t prefetch_ahead = 1024;
RASTER_INLINE void prefetch(const u8* p) {
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + prefetch_ahead));
}

// --- Arithmetic rules, on one byte and on a block -------------------------------

// The products: floor(t / 255) for t = a * b in 0..65025. On a block the even
// and the odd bytes multiply apart in 16-bit lanes. The even quotient is a
// division by a constant, which becomes a high multiply and a shift; the odd
// one is wanted in the high half, where floor(t / 255) = (t + 1 + (t >> 8)) >> 8
// (exact for every such t) puts it with one shift and a mask. (A high multiply
// of the odd bytes in place, (a & 0xff00) * (b & 0xff00), would save two more
// shifts, but GCC 12 has no vector operator for it and does not always find it
// in a loop over the lanes.)
constexpr unsigned div255(unsigned t) {
    return t / 255;
}
RASTER_INLINE u8v div255_product(u8v a, u8v b) {
    const u16v wa = (u16v)a, wb = (u16v)b;
    const u16v even = ((wa & 0xff) * (wb & 0xff)) / 255;
    const u16v odd = (wa >> 8) * (wb >> 8);
    return (u8v)(even | ((odd + (odd >> 8) + 1) & 0xff00));
}

// Saturating byte add and subtract, in the min form, which stays in bytes.
constexpr unsigned add_sat(unsigned d, unsigned s) {
    return d + (s < 255 - d ? s : 255 - d);
}
constexpr unsigned sub_sat(unsigned d, unsigned s) {
    return d - (d < s ? d : s);
}
// As 255 - sub_sat(255 - d, s), which reads d once.
RASTER_INLINE u8v add_sat(u8v d, u8v s) {
    const u8v room = ~d;
    return ~(room - (room < s ? room : s));
}
RASTER_INLINE u8v sub_sat(u8v d, u8v s) {
    return d - (d < s ? d : s);
}

// --- Per-byte combiners: new destination byte from d and s --------------------

struct op_notsrccopy {
    static u8 byte(unsigned, unsigned s) { return u8(255 - s); }
    static RASTER_INLINE u8v bytes(u8v, u8v s) { return ~s; }
};
struct op_and {
    static u8 byte(unsigned d, unsigned s) { return u8(d & s); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d & s; }
};
struct op_or {
    static u8 byte(unsigned d, unsigned s) { return u8(d | s); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d | s; }
};
struct op_lighten {
    static u8 byte(unsigned d, unsigned s) { return u8(d > s ? d : s); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d > s ? d : s; }
};
struct op_darken {
    static u8 byte(unsigned d, unsigned s) { return u8(d < s ? d : s); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d < s ? d : s; }
};
struct op_add {
    static u8 byte(unsigned d, unsigned s) { return u8(add_sat(d, s)); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return add_sat(d, s); }
};
struct op_subtract {
    static u8 byte(unsigned d, unsigned s) { return u8(sub_sat(d, s)); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return sub_sat(d, s); }
};
struct op_multiply {
    static u8 byte(unsigned d, unsigned s) { return u8(div255(d * s)); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return div255_product(d, s); }
};
struct op_add_product {
    static u8 byte(unsigned d, unsigned s) { return u8(add_sat(d, div255(d * s))); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return add_sat(d, div255_product(d, s)); }
};
// d * s / 255 <= d, so no clamp.
struct op_subtract_product {
    static u8 byte(unsigned d, unsigned s) { return u8(d - div255(d * s)); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d - div255_product(d, s); }
};
// (255 - s)(255 - d) / 255 <= 255 - d, so the sum stays a byte.
struct op_screen_inverted {
    static u8 byte(unsigned d, unsigned s) { return u8(d + div255((255 - s) * (255 - d))); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d + div255_product(~s, ~d); }
};
struct op_screen {
    static u8 byte(unsigned d, unsigned s) { return u8(d + div255(s * (255 - d))); }
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d + div255_product(s, ~d); }
};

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

// --- Per-byte rows ------------------------------------------------------------------

// A row whose destination starts inside its source (0 < g < len) reads bytes
// the row has already written; the plain loop gives that order exactly. With
// g <= 0 every byte is read before it is written, so the result is the
// combiner applied to the bytes as they were, whatever the blocks' order.
template <class Op>
struct bytes_row {
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
        const std::ptrdiff_t g = gap(d, s);
        if (len < block || (g > 0 && g < std::ptrdiff_t(len))) {
            for (std::size_t k = 0; k < len; ++k) d[k] = Op::byte(d[k], s[k]);
            return;
        }
        const std::size_t last = len - block;
        const u8v tail = Op::bytes(load(d + last), load(s + last));
        for (std::size_t k = 0; k < last; k += block) {
            prefetch(d + k);
            prefetch(s + k);
            store(d + k, Op::bytes(load(d + k), load(s + k)));
        }
        store(d + last, tail);
    }
};

template <class Op>
RASTER_VECTOR_CLONES void rows_bytes(const row_set& r) {
    each_row<bytes_row<Op>>(r);
}

// --- Per-pixel rows -----------------------------------------------------------------

// A block of pixel_block bytes, loaded from `block` bytes: 10 pixels, and the
// first two bytes of the next one, which the block gets right as well.
constexpr std::size_t pixel_block = 30;
// Bytes a block reads before its start and past its pixel_block bytes.
constexpr std::size_t reach_before = 2, reach_after = block + 2 - pixel_block;

// 0xff in the lanes whose channel (j % 3) is in the bit set `channels`, and
// of those lanes only the first `lanes`.
template <std::size_t... J>
constexpr u8v lane_mask(unsigned channels, std::size_t lanes, std::index_sequence<J...>) {
    return u8v{u8((channels >> (J % 3) & 1) != 0 && J < lanes ? 0xff : 0)...};
}
constexpr u8v channel_mask(unsigned channels) {
    return lane_mask(channels, block, std::make_index_sequence<block>());
}
// The lanes of a block's own pixels.
constexpr u8v own_lanes = lane_mask(7, pixel_block, std::make_index_sequence<block>());

// For the byte of channel c, its pixel's other two bytes lie at offsets
// +1, +2 (c = 0), -1, +1 (c = 1) or -2, -1 (c = 2): one of them is +2 or -1
// (`first`: channel 0 or not), the other +1 or -2 (`second`: channel 2 or not),
// so each is one choice between two loads.
struct neighbours {
    u8v own, first, second;
};
RASTER_INLINE neighbours neighbours_at(const u8* p) {
    constexpr u8v c0 = channel_mask(1), c2 = channel_mask(4);
    const u8v own = load(p), next = load(p + 1), after = load(p + 2);
    const u8v prev = load(p - 1), before = load(p - 2);
    return {own, c0 ? after : prev, c2 ? before : next};
}

// A row of whole pixels: the first pixel on its own (a block reads two bytes
// before its start), then blocks on every tenth pixel, then a last block placed
// as far on as its reads allow, then the last pixels on their own. A block
// stores its two bytes past its own pixels unchanged, so that every pixel is
// either as it was or done when the next block reads it.
//
// Each block's bytes are loaded before the block before it is stored: the
// loads reach into the bytes that store writes, and a load that overlaps a
// store still in flight waits for it. The result is the same, as the block
// uses only its own pixels' bytes and leaves its two bytes past them as
// they were.
template <class Kind>
RASTER_INLINE void pixel_row(u8* d, const u8* s, std::size_t len) {
    if (len < 3 + reach_before + pixel_block + reach_after) {
        for (std::size_t k = 0; k < len; k += 3) Kind::pixel(d + k, s + k);
        return;
    }
    Kind::pixel(d, s);
    std::size_t k = 3;
    auto in = Kind::read(d + k, s + k);
    for (; k + 2 * pixel_block + reach_after <= len; k += pixel_block) {
        prefetch(d + k);
        if (s != d) prefetch(s + k);
        const auto next = Kind::read(d + k + pixel_block, s + k + pixel_block);
        Kind::write(d + k, in);
        in = next;
    }
    Kind::write(d + k, in);
    const std::size_t last = (len - pixel_block - reach_after) / 3 * 3;
    Kind::write(d + last, Kind::read(d + last, s + last));
    for (k = last + pixel_block; k < len; k += 3) Kind::pixel(d + k, s + k);
}

struct white_key_row {
    // The key is tested on the source pixel before any byte of the destination
    // pixel is written; the copy then goes byte by byte, as an overlapping
    // call must see it.
    static RASTER_INLINE void pixel(u8* d, const u8* s) {
        if ((s[0] & s[1] & s[2]) == 255) return;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
    struct input {
        u8v d, s, keep;
    };
    static RASTER_INLINE input read(const u8* d, const u8* s) {
        const neighbours n = neighbours_at(s);
        return {load(d), n.own, (u8v)((n.own & n.first & n.second) == 0xff) | ~own_lanes};
    }
    static RASTER_INLINE void write(u8* d, const input& in) {
        store(d, (in.d & in.keep) | (in.s & ~in.keep));
    }
    // A pixel keyed onto itself stays as it is, so one and the same row needs
    // no work; rows that share some bytes otherwise take the walk's order.
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
        if (d == s) return;
        if (!apart(gap(d, s), len)) {
            for (std::size_t k = 0; k < len; k += 3) pixel(d + k, s + k);
            return;
        }
        pixel_row<white_key_row>(d, s, len);
    }
};

struct grey_row {
    static RASTER_INLINE void pixel(u8* d, const u8*) {
        const u8 v = u8((unsigned(d[0]) + d[1] + d[2]) / 3);
        d[0] = v;
        d[1] = v;
        d[2] = v;
    }
    // Each byte's pixel sum, in the low and high halves of 16-bit lanes.
    static RASTER_INLINE neighbours read(const u8* d, const u8*) { return neighbours_at(d); }
    static RASTER_INLINE void write(u8* d, const neighbours& n) {
        const u16v own = (u16v)n.own, first = (u16v)n.first, second = (u16v)n.second;
        const u16v even = (own & 0xff) + (first & 0xff) + (second & 0xff);
        const u16v odd = (own >> 8) + (first >> 8) + (second >> 8);
        const u8v grey = (u8v)((even / 3) | ((odd / 3) << 8));
        store(d, (grey & own_lanes) | (n.own & ~own_lanes));
    }
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) { pixel_row<grey_row>(d, s, len); }
};

// --- Copy -------------------------------------------------------------------------

// A copy in increasing byte order equals memmove unless the destination starts
// inside the source, where the forward walk repeats the bytes it has already
// written.
struct copy_row {
static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
    const std::ptrdiff_t g = gap(d, s);
    if (g == 0) return;
    if (g < 0 || g >= std::ptrdiff_t(len)) {
        std::memmove(d, s, len);
        return;
    }
    for (std::size_t k = 0; k < len; ++k) d[k] = s[k];
}
};

} // namespace

void rows_copy(const row_set& r) {
    each_row<copy_row>(r);
}
RASTER_VECTOR_CLONES void rows_white_key(const row_set& r) {
    each_row<white_key_row>(r);
}
RASTER_VECTOR_CLONES void rows_grey(const row_set& r) {
    each_row<grey_row>(row_set{r.d, r.d, r.d_step, r.d_step, r.len, r.count});
}

void rows_notsrccopy(const row_set& r) { rows_bytes<op_notsrccopy>(r); }
void rows_and(const row_set& r) { rows_bytes<op_and>(r); }
void rows_or(const row_set& r) { rows_bytes<op_or>(r); }
void rows_lighten(const row_set& r) { rows_bytes<op_lighten>(r); }
void rows_darken(const row_set& r) { rows_bytes<op_darken>(r); }
void rows_add(const row_set& r) { rows_bytes<op_add>(r); }
void rows_subtract(const row_set& r) { rows_bytes<op_subtract>(r); }
void rows_multiply(const row_set& r) { rows_bytes<op_multiply>(r); }
void rows_add_product(const row_set& r) { rows_bytes<op_add_product>(r); }
void rows_subtract_product(const row_set& r) { rows_bytes<op_subtract_product>(r); }
void rows_screen_inverted(const row_set& r) { rows_bytes<op_screen_inverted>(r); }
void rows_screen(const row_set& r) { rows_bytes<op_screen>(r); }

// The loader picks this function's copy by the same rule as the loops'.
#ifdef RASTER_X86_CLONES
namespace {
__attribute__((target("default"))) const char* loop_path() {
    return "baseline x86-64 (of avx2, baseline)";
}
__attribute__((target("avx2"))) const char* loop_path() {
    return "avx2 (of avx2, baseline)";
}
} // namespace
#else
namespace {
const char* loop_path() {
    return "one copy (the build makes no others)";
}
} // namespace
#endif

const char* raster_loop_path() {
    return loop_path();
}
