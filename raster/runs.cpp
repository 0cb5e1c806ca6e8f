// The row loops, and which of them each target runs.
//
// Which loops, by target (RASTER_VECTOR_BLOCKS in runs_common.h decides, from
// the compiler's own macros):
// - x86 with SSE2 and up, ARM with NEON: the 32-byte blocks of this file, in
//   GCC/Clang vector types that map onto the vector unit (x86-64 ELF builds
//   with GCC add an AVX2 copy, picked at load time). Built at -O3.
// - Everything else (the device's ARM cores: ARMv4, ARMv4T, ARMv5TE, none of
//   them with a vector unit; 32-bit x86 built without SSE2): the plain loops
//   of runs_plain.cpp. There the vector types would become stack spills and
//   calls to memcpy. Instead:
//     * lighten, darken, add, subtract, and, or and the inverted copy work on
//       32-bit words, four bytes at a time by carry-free word arithmetic
//       (SWAR), when destination and source share their alignment modulo 4:
//       bytes up to the destination's first word, then aligned words, then
//       the last bytes; no access is ever misaligned;
//     * any other row of those goes byte by byte, four bytes a turn; the
//       products, which divide by 255 with shifts and adds, store whole
//       aligned words of four results, sixteen bytes a turn;
//     * the white key goes pixel by pixel, four pixels a turn; grey (and
//       the copy and grey in one pass of canvas_copy_grey) stores four
//       pixels as three aligned words, eight pixels a turn, its division
//       by 3 a table of 766 bytes;
//     * the loops that store without reading the destination (white key,
//       inverted copy) read one byte of it first, once a turn, so that the
//       StrongARM's cache, which allocates on reads only, holds the line.
//   Built at -O2: -O3's extra peeling and unrolling only lengthens the code.
// - The copy is memmove on every target, except where the walk's order
//   differs from it.
// RASTER_PLAIN_LOOPS asks for the plain loops on any target; the desktop's
// tests build the raster library both ways, so both families are checked
// against the same reference on every machine.
//
// Whatever the family, each loop's result is the walk's exactly, byte for
// byte, for any lie of the rows: a row whose destination starts inside its
// source (it reads bytes it has already written) goes in increasing order,
// byte by byte or, when it starts a multiple of 4 bytes in, word by word, each
// word read after the one before it is written.
//
// The blocks of this file: rows whose destination and source bytes cannot
// interfere (apart, or one and the same bytes) go through blocks of 32 bytes;
// any other row goes through the plain loop in the walk's order. Blocks are
// loaded and stored with memcpy, so no access assumes an alignment the
// buffers do not have.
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
// No block loop asks for bytes ahead of it: two prefetches a block cost more
// on a buffer far larger than the caches and on a button-sized rectangle than
// the hardware's own prefetch leaves to gain on a canvas in L2.
#include "raster/runs_common.h"

#if RASTER_VECTOR_BLOCKS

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

namespace {

using namespace raster_rows;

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


// --- Arithmetic rules, on one byte and on a block -------------------------------

// The products: floor(t / 255) for t = a * b in 0..65025. On a block the even
// and the odd bytes multiply apart in 16-bit lanes. The even quotient is a
// division by a constant, which becomes a high multiply and a shift; the odd
// one is wanted in the high half, where floor(t / 255) = (t + 1 + (t >> 8)) >> 8
// (exact for every such t) puts it with one shift and a mask. (A high multiply
// of the odd bytes in place, (a & 0xff00) * (b & 0xff00), would save two more
// shifts, but GCC 12 has no vector operator for it and does not always find it
// in a loop over the lanes.)
RASTER_INLINE u8v div255_product(u8v a, u8v b) {
    const u16v wa = (u16v)a, wb = (u16v)b;
    const u16v even = ((wa & 0xff) * (wb & 0xff)) / 255;
    const u16v odd = (wa >> 8) * (wb >> 8);
    return (u8v)(even | ((odd + (odd >> 8) + 1) & 0xff00));
}

// Saturating byte add and subtract, each reading d once: d plus what room is
// left above it, and the larger of d and s less s. (The compilers have no
// vector operator for the saturating instructions, nor find them here.)
RASTER_INLINE u8v add_sat(u8v d, u8v s) {
    const u8v room = ~d;
    return d + (s < room ? s : room);
}
RASTER_INLINE u8v sub_sat(u8v d, u8v s) {
    return (d > s ? d : s) - s;
}

// --- Per-byte combiners on a block ------------------------------------------------

// The block form of each per-byte combiner of runs_common.h.
template <class Op>
struct block_op;
template <>
struct block_op<op_notsrccopy> {
    static RASTER_INLINE u8v bytes(u8v, u8v s) { return ~s; }
};
template <>
struct block_op<op_and> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d & s; }
};
template <>
struct block_op<op_or> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d | s; }
};
template <>
struct block_op<op_lighten> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d > s ? d : s; }
};
template <>
struct block_op<op_darken> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d < s ? d : s; }
};
template <>
struct block_op<op_add> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return add_sat(d, s); }
};
template <>
struct block_op<op_subtract> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return sub_sat(d, s); }
};
template <>
struct block_op<op_multiply> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return div255_product(d, s); }
};
template <>
struct block_op<op_add_product> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return add_sat(d, div255_product(d, s)); }
};
template <>
struct block_op<op_subtract_product> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d - div255_product(d, s); }
};
template <>
struct block_op<op_screen_inverted> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d + div255_product(~s, ~d); }
};
template <>
struct block_op<op_screen> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) { return d + div255_product(s, ~d); }
};

// --- Per-byte rows ------------------------------------------------------------------

// A row whose destination starts inside its source (0 < g < len) reads bytes
// the row has already written; the plain loop gives that order exactly. With
// g <= 0 every byte is read before it is written, so the result is the
// combiner applied to the bytes as they were, whatever the blocks' order.
template <class Op>
struct bytes_row {
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
        const std::ptrdiff_t g = gap(d, s);
        if (len < block || reads_own_writes(g, len)) {
            for (std::size_t k = 0; k < len; ++k) d[k] = Op::byte(d[k], s[k]);
            return;
        }
        const std::size_t last = len - block;
        const u8v tail = block_op<Op>::bytes(load(d + last), load(s + last));
        for (std::size_t k = 0; k < last; k += block) {
            store(d + k, block_op<Op>::bytes(load(d + k), load(s + k)));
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
// Each block's bytes are loaded before the block before it is stored, the
// first block's before the first pixel's, and the last block's before the
// block before it: the loads reach into the bytes those stores write, and a
// load that overlaps a store still in flight waits for it. The result is the
// same: a block uses only its own pixels' bytes and leaves its two bytes past
// them as they were, and both operations give a pixel done once the same
// result done twice, so the last block may work from bytes not yet done.
template <class Kind>
RASTER_INLINE void pixel_row(u8* d, const u8* s, std::size_t len) {
    if (len < 3 + reach_before + pixel_block + reach_after) {
        for (std::size_t k = 0; k < len; k += 3) Kind::pixel(d + k, s + k);
        return;
    }
    std::size_t k = 3;
    auto in = Kind::read(d + k, s + k);
    Kind::pixel(d, s);
    for (; k + 2 * pixel_block + reach_after <= len; k += pixel_block) {
        const auto next = Kind::read(d + k + pixel_block, s + k + pixel_block);
        Kind::write(d + k, in);
        in = next;
    }
    const std::size_t last = (len - pixel_block - reach_after) / 3 * 3;
    const auto last_in = Kind::read(d + last, s + last);
    Kind::write(d + k, in);
    Kind::write(d + last, last_in);
    for (k = last + pixel_block; k < len; k += 3) Kind::pixel(d + k, s + k);
}

struct white_key_row {
    static RASTER_INLINE void pixel(u8* d, const u8* s) { white_key_pixel(d, s); }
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

} // namespace

RASTER_VECTOR_CLONES void rows_white_key(const row_set& r) {
    each_row<white_key_row>(r);
}
RASTER_VECTOR_CLONES void rows_grey(const row_set& r) {
    each_row<grey_row>(row_set{r.d, r.d, r.d_step, r.d_step, r.len, r.count});
}
// The blocks grey in place; the copy before them is memmove's.
void rows_copy_grey(const row_set& r) {
    rows_copy(r);
    rows_grey(r);
}

// Each per-byte mode's loop is rows_bytes, but for two in the AVX2 copy.
namespace {
template <class Op>
void rows_per_byte(const row_set& r) {
    rows_bytes<Op>(r);
}
} // namespace
#ifdef RASTER_X86_CLONES
// Add and subtract in the AVX2 copy are the saturating instructions, which
// GCC's vector operators do not reach (its two-instruction forms load an
// operand twice). Versions chosen by the loader here, as the clones are: a
// version outside this file would be called without the choice.
namespace {
struct op_add_avx2 : op_add {};
struct op_subtract_avx2 : op_subtract {};
// Written as assembly: the intrinsics would need a target attribute that the
// row loop, inlined into the AVX2 version below, has not.
template <>
struct block_op<op_add_avx2> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) {
        u8v r;
        __asm__("vpaddusb %2, %1, %0" : "=x"(r) : "x"(d), "x"(s));
        return r;
    }
};
template <>
struct block_op<op_subtract_avx2> {
    static RASTER_INLINE u8v bytes(u8v d, u8v s) {
        u8v r;
        __asm__("vpsubusb %2, %1, %0" : "=x"(r) : "x"(d), "x"(s));
        return r;
    }
};
__attribute__((target("avx2"))) void add_rows(const row_set& r) {
    each_row<bytes_row<op_add_avx2>>(r);
}
__attribute__((target("default"))) void add_rows(const row_set& r) {
    each_row<bytes_row<op_add>>(r);
}
__attribute__((target("avx2"))) void subtract_rows(const row_set& r) {
    each_row<bytes_row<op_subtract_avx2>>(r);
}
__attribute__((target("default"))) void subtract_rows(const row_set& r) {
    each_row<bytes_row<op_subtract>>(r);
}
template <>
void rows_per_byte<op_add>(const row_set& r) {
    add_rows(r);
}
template <>
void rows_per_byte<op_subtract>(const row_set& r) {
    subtract_rows(r);
}
} // namespace
#endif
RASTER_DEFINE_PER_BYTE_LOOPS()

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
    return "32-byte blocks, one copy (the build makes no others)";
}
} // namespace
#endif

const char* raster_loop_path() {
    return loop_path();
}

#endif // RASTER_VECTOR_BLOCKS

// The copy is memmove wherever the walk's order allows, on every target.
void rows_copy(const row_set& r) {
    raster_rows::each_row<raster_rows::copy_row>(r);
}
