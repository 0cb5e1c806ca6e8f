// The plain row loops, for targets without a vector unit (runs.cpp says which
// targets and why): 32-bit word arithmetic on four bytes at once where the
// rows share their alignment, unrolled byte and pixel loops elsewhere.
#include "raster/runs_common.h"

#include <type_traits>

#if !RASTER_VECTOR_BLOCKS

namespace {

using namespace raster_rows;
using u32 = std::uint32_t;

// A word of the buffers, read and written only at addresses that are
// multiples of 4; may_alias, since the buffers are bytes.
typedef u32 aligned_word __attribute__((may_alias, aligned(4)));
typedef std::uint16_t aligned_half __attribute__((may_alias, aligned(2)));
// Words are built from bytes with the lowest address in the lowest bits.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word loops assume little-endian");

// Reads one byte of the destination before the loop stores into its cache
// line: the StrongARM's cache allocates a line on a read only, so a store to a
// line it does not hold goes to the bus as a write of its own, and a row of
// such stores waits on the write buffer. Only the loops that never read the
// destination need it.
RASTER_INLINE void touch(const u8* p) {
    (void)*static_cast<const volatile u8*>(p);
}

// --- Four bytes in a word (SWAR) ------------------------------------------------------
//
// Each byte of a word is a lane; nothing carries or borrows from one lane into
// the next. The lanes' low seven bits are added or subtracted with bit 7 held
// out of the way, and bit 7 of each lane and its carry or borrow are put back
// by the full adder's logic.

constexpr u32 high_bits = 0x80808080u;
constexpr u32 low_bits = 0x7f7f7f7fu;

// 0xff in each lane whose bit 7 is set in m, which has no other bits.
constexpr u32 spread(u32 m) {
    return (m >> 7) * 0xffu;
}
// Lane by lane d - s, modulo 256.
constexpr u32 lanes_minus(u32 d, u32 s) {
    return ((d | high_bits) - (s & low_bits)) ^ ((d ^ ~s) & high_bits);
}
// Bit 7 set in the lanes where d < s: the borrow out of each lane's d - s.
constexpr u32 lanes_below(u32 d, u32 s, u32 diff) {
    return ((~d & s) | (~(d ^ s) & diff)) & high_bits;
}
constexpr u32 lanes_below(u32 d, u32 s) {
    return lanes_below(d, s, lanes_minus(d, s));
}

template <class Op>
struct word_op {
    static constexpr bool exists = false;
    static constexpr bool ignores_d = false;
};
template <>
struct word_op<op_notsrccopy> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = true;
    static constexpr u32 word(u32, u32 s) { return ~s; }
};
template <>
struct word_op<op_and> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = false;
    static constexpr u32 word(u32 d, u32 s) { return d & s; }
};
template <>
struct word_op<op_or> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = false;
    static constexpr u32 word(u32 d, u32 s) { return d | s; }
};
template <>
struct word_op<op_lighten> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = false;
    static constexpr u32 word(u32 d, u32 s) { return d ^ ((d ^ s) & spread(lanes_below(d, s))); }
};
template <>
struct word_op<op_darken> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = false;
    static constexpr u32 word(u32 d, u32 s) { return s ^ ((d ^ s) & spread(lanes_below(d, s))); }
};
template <>
struct word_op<op_add> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = false;
    // The sum, and all ones in the lanes that carried out.
    static constexpr u32 word(u32 d, u32 s) {
        const u32 sum = ((d & low_bits) + (s & low_bits)) ^ ((d ^ s) & high_bits);
        const u32 carry = ((d & s) | ((d | s) & ~sum)) & high_bits;
        return sum | spread(carry);
    }
};
template <>
struct word_op<op_subtract> {
    static constexpr bool exists = true;
    static constexpr bool ignores_d = false;
    // The difference, and zero in the lanes that borrowed.
    static constexpr u32 word(u32 d, u32 s) {
        const u32 diff = lanes_minus(d, s);
        return diff & ~spread(lanes_below(d, s, diff));
    }
};

// The word rule equals the byte rule in every lane: each pair of bytes is
// tried in lane 0 and, with other bytes around it, in lane 3. In four parts
// of the destination bytes, each within the compilers' limits on the work
// of one constant expression.
template <class Op>
constexpr bool word_matches_bytes(u32 d_from, u32 d_to) {
    for (u32 d = d_from; d < d_to; ++d) {
        for (u32 s = 0; s < 256; ++s) {
            const u32 dw = d | (s ^ 0x5a) << 8 | (255 - d) << 16 | d << 24;
            const u32 sw = s | (d ^ 0xa5) << 8 | (255 - s) << 16 | s << 24;
            const u32 w = word_op<Op>::word(dw, sw);
            for (u32 lane = 0; lane < 32; lane += 8) {
                if ((w >> lane & 0xff) != Op::byte(dw >> lane & 0xff, sw >> lane & 0xff)) return false;
            }
        }
    }
    return true;
}
#define RASTER_WORD_MATCHES_BYTES(Op)                      \
    static_assert(word_matches_bytes<Op>(0, 64));         \
    static_assert(word_matches_bytes<Op>(64, 128));       \
    static_assert(word_matches_bytes<Op>(128, 192));      \
    static_assert(word_matches_bytes<Op>(192, 256))
RASTER_WORD_MATCHES_BYTES(op_lighten);
RASTER_WORD_MATCHES_BYTES(op_darken);
RASTER_WORD_MATCHES_BYTES(op_add);
RASTER_WORD_MATCHES_BYTES(op_subtract);
#undef RASTER_WORD_MATCHES_BYTES

// --- Per-byte rows ------------------------------------------------------------------

// Rows whose destination does not start inside the source read every byte
// before it is written: each group of four reads all its bytes first. The
// rules without a word form take two groups a turn, so that the loop's own
// count and branch weigh less.
// The products' 1 is held in a register the compiler cannot see into, so that
// each product and its 1 are one multiply-accumulate.
template <class Op>
RASTER_INLINE void four_bytes(u8* d, const u8* s, unsigned one) {
    if constexpr (word_op<Op>::ignores_d) touch(d + 3);
    const unsigned d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3];
    const unsigned s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    d[0] = Op::byte(d0, s0, one);
    d[1] = Op::byte(d1, s1, one);
    d[2] = Op::byte(d2, s2, one);
    d[3] = Op::byte(d3, s3, one);
}
// The products whose four results join into a word from their four
// quotients q = a * b / 255 with no lane carrying into the next: the quotient
// itself, d - q (q <= d) and d + q (q <= 255 - d).
template <class Op>
struct packed_product {
    static constexpr bool exists = false;
};
template <>
struct packed_product<op_multiply> {
    static constexpr bool exists = true;
    static RASTER_INLINE unsigned a(unsigned d, unsigned) { return d; }
    static RASTER_INLINE unsigned b(unsigned, unsigned s) { return s; }
    static RASTER_INLINE u32 join(const u8*, u32 q) { return q; }
};
template <>
struct packed_product<op_subtract_product> {
    static constexpr bool exists = true;
    static RASTER_INLINE unsigned a(unsigned d, unsigned) { return d; }
    static RASTER_INLINE unsigned b(unsigned, unsigned s) { return s; }
    static RASTER_INLINE u32 join(const u8* d, u32 q) {
        return *reinterpret_cast<const aligned_word*>(d) - q;
    }
};
template <>
struct packed_product<op_screen> {
    static constexpr bool exists = true;
    static RASTER_INLINE unsigned a(unsigned, unsigned s) { return s; }
    static RASTER_INLINE unsigned b(unsigned d, unsigned) { return 255 - d; }
    static RASTER_INLINE u32 join(const u8* d, u32 q) {
        return *reinterpret_cast<const aligned_word*>(d) + q;
    }
};
template <>
struct packed_product<op_screen_inverted> {
    static constexpr bool exists = true;
    static RASTER_INLINE unsigned a(unsigned, unsigned s) { return 255 - s; }
    static RASTER_INLINE unsigned b(unsigned d, unsigned) { return 255 - d; }
    static RASTER_INLINE u32 join(const u8* d, u32 q) {
        return *reinterpret_cast<const aligned_word*>(d) + q;
    }
};

// The results of four bytes as one word, for a destination word boundary:
// one store instead of four. The quotients of the packed products are joined
// two by two in the 16-bit halves of a word before their division's last
// shift, so that one mask and one shift finish all four.
template <class Op>
RASTER_INLINE u32 four_results(const u8* d, const u8* s, unsigned one, u32 high_bytes) {
    const unsigned d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3];
    const unsigned s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    if constexpr (packed_product<Op>::exists) {
        using P = packed_product<Op>;
        // u + (u >> 8) for u = a * b + 1 stays below 2^16; its high byte is the quotient.
        auto unshifted = [one](unsigned dk, unsigned sk) {
            const unsigned u = P::a(dk, sk) * P::b(dk, sk) + one;
            return u + (u >> 8);
        };
        const u32 even = unshifted(d0, s0) | unshifted(d2, s2) << 16;
        const u32 odd = unshifted(d1, s1) | unshifted(d3, s3) << 16;
        return P::join(d, (even & high_bytes) >> 8 | (odd & high_bytes));
    } else {
        (void)high_bytes;
        return u32(Op::byte(d0, s0, one)) | u32(Op::byte(d1, s1, one)) << 8 |
               u32(Op::byte(d2, s2, one)) << 16 | u32(Op::byte(d3, s3, one)) << 24;
    }
}

template <class Op>
RASTER_INLINE void bytes_unrolled(u8* d, const u8* s, std::size_t len) {
    unsigned one = 1;
    __asm__("" : "+r"(one));
    u8* const end = d + len;
    if constexpr (word_op<Op>::exists) {
        // Only rows that do not share their alignment come here: four a turn
        // keeps the code small.
        for (u8* const end4 = d + (len & ~std::size_t(3)); d != end4; d += 4, s += 4) {
            four_bytes<Op>(d, s, one);
        }
    } else {
        // Byte by byte up to the destination's first word boundary, then
        // whole words of results.
        for (; d != end && (reinterpret_cast<std::uintptr_t>(d) & 3) != 0; ++d, ++s) {
            *d = Op::byte(*d, *s, one);
        }
        u32 high_bytes = 0xff00ff00u;
        __asm__("" : "+r"(high_bytes));
        // Sixteen bytes a turn, then four at a time.
        for (u8* const end16 = end - ((end - d) & 15); d != end16; d += 16, s += 16) {
            auto* w = reinterpret_cast<aligned_word*>(d);
            w[0] = four_results<Op>(d, s, one, high_bytes);
            w[1] = four_results<Op>(d + 4, s + 4, one, high_bytes);
            w[2] = four_results<Op>(d + 8, s + 8, one, high_bytes);
            w[3] = four_results<Op>(d + 12, s + 12, one, high_bytes);
        }
        for (; end - d >= 4; d += 4, s += 4) {
            *reinterpret_cast<aligned_word*>(d) = four_results<Op>(d, s, one, high_bytes);
        }
    }
    for (; d != end; ++d, ++s) *d = Op::byte(*d, *s, one);
}

// Rows that share their alignment modulo 4. Each word is read and written
// before the next is read, in increasing order, so a destination that starts
// a multiple of 4 bytes inside its source still gets the walk's result.
template <class Op>
RASTER_INLINE void bytes_by_words(u8* d, const u8* s, std::size_t len) {
    u8* const end = d + len;
    std::size_t head = (0 - reinterpret_cast<std::uintptr_t>(d)) & 3;
    if (head > len) head = len;
    for (u8* const words = d + head; d != words; ++d, ++s) *d = Op::byte(*d, *s);
    for (u8* const end8 = end - ((end - d) & 7); d != end8; d += 8, s += 8) {
        auto* dw = reinterpret_cast<aligned_word*>(d);
        const auto* sw = reinterpret_cast<const aligned_word*>(s);
        if constexpr (word_op<Op>::ignores_d) touch(d + 7);
        dw[0] = word_op<Op>::word(dw[0], sw[0]);
        dw[1] = word_op<Op>::word(dw[1], sw[1]);
    }
    if (end - d >= 4) {
        auto* dw = reinterpret_cast<aligned_word*>(d);
        dw[0] = word_op<Op>::word(dw[0], *reinterpret_cast<const aligned_word*>(s));
        d += 4;
        s += 4;
    }
    for (; d != end; ++d, ++s) *d = Op::byte(*d, *s);
}

// A function of its own, not inlined into the walk over the rows: its
// registers are then its own, and the word loop keeps its masks in them.
template <class Op>
struct bytes_row {
    static __attribute__((noinline)) void row(u8* d, const u8* s, std::size_t len) {
        const std::ptrdiff_t g = gap(d, s);
        if constexpr (word_op<Op>::exists) {
            if ((g & 3) == 0 && len >= 8) {
                bytes_by_words<Op>(d, s, len);
                return;
            }
        }
        if (reads_own_writes(g, len)) {
            for (std::size_t k = 0; k < len; ++k) d[k] = Op::byte(d[k], s[k]);
            return;
        }
        bytes_unrolled<Op>(d, s, len);
    }
};

// each_row's walk with one call of the row loop instead of two, so that the
// inlined loop is there once: code size is what these cores lack.
template <class Row>
RASTER_INLINE void each_row_once(const row_set& r) {
    const auto len = std::ptrdiff_t(r.len);
    const bool one_run = r.count > 1 && r.d_step == len && r.s_step == len;
    const std::size_t count = one_run ? 1 : r.count;
    const std::size_t run = one_run ? r.len * r.count : r.len;
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = std::ptrdiff_t(i);
        Row::row(r.d + at * r.d_step, r.s + at * r.s_step, run);
    }
}

template <class Op>
void rows_bytes(const row_set& r) {
    each_row_once<bytes_row<Op>>(r);
}

// --- Per-pixel rows -----------------------------------------------------------------

struct white_key_row {
    // A pixel keyed onto itself stays as it is, so one and the same row needs
    // no work; rows that share some bytes take the walk's order, pixel by pixel.
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
        if (d == s) return;
        u8* const end = d + len;
        if (apart(gap(d, s), len)) {
            // The key stores without reading: each turn first reads its last
            // byte, whose line holds its stores or follows the one the turn
            // before read.
            if (len >= 12) touch(d);
            for (u8* const end4 = d + len / 12 * 12; d != end4; d += 12, s += 12) {
                touch(d + 11);
                white_key_pixel(d, s);
                white_key_pixel(d + 3, s + 3);
                white_key_pixel(d + 6, s + 6);
                white_key_pixel(d + 9, s + 9);
            }
        }
        for (; d != end; d += 3, s += 3) white_key_pixel(d, s);
    }
};

// floor(t / 3) for every sum of a pixel's three bytes: one load instead of a
// multiply and its shifts.
struct thirds_table {
    u8 of[3 * 255 + 1];
};
constexpr thirds_table make_thirds() {
    thirds_table t{};
    for (unsigned i = 0; i <= 3 * 255; ++i) t.of[i] = u8(i / 3);
    return t;
}
constexpr thirds_table thirds = make_thirds();

RASTER_INLINE u32 grey_of(const u8* s) {
    return thirds.of[unsigned(s[0]) + s[1] + s[2]];
}
RASTER_INLINE void grey_pixel(u8* d, const u8* s) {
    const u8 v = u8(grey_of(s));
    d[0] = v;
    d[1] = v;
    d[2] = v;
}

// The grey of each pixel of s, written to d (d == s: in place). Pixels one by
// one up to d's first word boundary (at most three), then four pixels as
// three aligned words, built from the four greys with a multiply each (the
// constants in registers the compiler cannot see into, or it would make each
// multiply two adds), then the last one to three pixels as words and a
// halfword or a byte. Each step reads its pixels' bytes before it stores
// any, so in place every pixel still sees its own bytes.
struct grey_row {
    static RASTER_INLINE void four_greys(u8* d, const u8* s, u32 three, u32 two) {
        const u32 g0 = grey_of(s), g1 = grey_of(s + 3), g2 = grey_of(s + 6), g3 = grey_of(s + 9);
        auto* w = reinterpret_cast<aligned_word*>(d);
        w[0] = g0 * three | g1 << 24;
        w[1] = (g1 | g2 << 16) * two;
        w[2] = g2 | (g3 * three) << 8;
    }
    static RASTER_INLINE void row(u8* d, const u8* s, std::size_t len) {
        // Counted in pixels: the turns need no end test of their own.
        std::size_t pixels = len / 3;
        for (; pixels != 0 && (reinterpret_cast<std::uintptr_t>(d) & 3) != 0; --pixels) {
            grey_pixel(d, s);
            d += 3;
            s += 3;
        }
        u32 three = 0x010101u, two = 0x0101u;
        __asm__("" : "+r"(three), "+r"(two));
        // Eight pixels a turn, then four: the turn's count and branch weigh less.
        for (std::size_t turns = pixels / 8; turns != 0; --turns, d += 24, s += 24) {
            four_greys(d, s, three, two);
            four_greys(d + 12, s + 12, three, two);
        }
        if ((pixels & 4) != 0) {
            four_greys(d, s, three, two);
            d += 12;
            s += 12;
        }
        last_greys(d, s, pixels & 3, three);
    }
    // The last one to three pixels, d on a word boundary: whole words, then a
    // halfword or a byte.
    static RASTER_INLINE void last_greys(u8* d, const u8* s, std::size_t pixels, u32 three) {
        if (pixels == 0) return;
        const u32 g0 = grey_of(s);
        if (pixels == 1) {
            *reinterpret_cast<aligned_half*>(d) = std::uint16_t(g0 * 0x0101u);
            d[2] = u8(g0);
            return;
        }
        const u32 g1 = grey_of(s + 3);
        *reinterpret_cast<aligned_word*>(d) = g0 * three | g1 << 24;
        if (pixels == 2) {
            *reinterpret_cast<aligned_half*>(d + 4) = std::uint16_t(g1 * 0x0101u);
            return;
        }
        const u32 g2 = grey_of(s + 6);
        *reinterpret_cast<aligned_word*>(d + 4) = (g1 | g2 << 16) * 0x0101u;
        d[8] = u8(g2);
    }
};

} // namespace

void rows_white_key(const row_set& r) {
    each_row_once<white_key_row>(r);
}
void rows_grey(const row_set& r) {
    each_row_once<grey_row>(row_set{r.d, r.d, r.d_step, r.d_step, r.len, r.count});
}
void rows_copy_grey(const row_set& r) {
    each_row_once<grey_row>(r);
}

namespace {
template <class Op>
void rows_per_byte(const row_set& r) {
    rows_bytes<Op>(r);
}
} // namespace
RASTER_DEFINE_PER_BYTE_LOOPS()

const char* raster_loop_path() {
    return "plain (word and unrolled byte loops, no vector unit)";
}

#endif // !RASTER_VECTOR_BLOCKS
