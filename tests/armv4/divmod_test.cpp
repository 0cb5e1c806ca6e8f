// The 64-bit division helpers, through the EABI entry points the compiler
// calls for / and % (operands the compiler cannot see, so that it does call
// them): a table of known results, then every pair of a set of edge values
// and random ones, each checked by q * d + r == n with |r| < |d| and the
// remainder taking the dividend's sign.
#include "divmod64.h"
#include "freestanding.h"

#include <cstdint>

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr i64 i64_min = i64(u64(1) << 63);
constexpr i64 i64_max = i64((u64(1) << 63) - 1);

template <class T>
T hidden(T v) {
    __asm__ volatile("" : "+r"(v));
    return v;
}

struct signed_case {
    i64 n, d, q, r;
};
constexpr signed_case signed_table[] = {
    {7, 2, 3, 1},
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {-7, -2, 3, -1},
    {0, 5, 0, 0},
    {5, 7, 0, 5},
    {-5, 7, 0, -5},
    {i64_min, 1, i64_min, 0},
    {i64_min, 2, -(i64(1) << 62), 0},
    {i64_min, 3, -3074457345618258602, -2},
    {i64_max, i64_min, 0, i64_max},
    {i64_min, i64_min, 1, 0},
    {i64_max, 10, 922337203685477580, 7},
    {-(i64(1) << 40) - 1, 1 << 20, -(i64(1) << 20), -1},
    {68719476735, 8589934591, 8, 7},
    {-68719476736, 3, -22906492245, -1},
};

struct unsigned_case {
    u64 n, d, q, r;
};
constexpr unsigned_case unsigned_table[] = {
    {~u64(0), 1, ~u64(0), 0},
    {~u64(0), 2, ~u64(0) >> 1, 1},
    {~u64(0), ~u64(0), 1, 0},
    {~u64(0) - 1, ~u64(0), 0, ~u64(0) - 1},
    {u64(1) << 63, 3, 3074457345618258602, 2},
    {u64(1) << 32, 0xffffffffu, 1, 1},
    {0xffffffffu, u64(1) << 32, 0, 0xffffffffu},
    {1000000000000, 1000000, 1000000, 0},
    {12345678901234567890u, 9876543210u, 1249999988, 7253086410},
};

// Dividends and divisors around every place a shift-subtract loop can slip.
constexpr u64 edges[] = {0,
                         1,
                         2,
                         3,
                         7,
                         10,
                         255,
                         256,
                         0x7fffffff,
                         0x80000000,
                         0xffffffff,
                         u64(1) << 32,
                         (u64(1) << 32) + 1,
                         (u64(1) << 33) - 1,
                         u64(1) << 36,
                         0x123456789abcdef0,
                         u64(1) << 62,
                         (u64(1) << 63) - 1,
                         u64(1) << 63,
                         (u64(1) << 63) + 1,
                         ~u64(0) - 1,
                         ~u64(0)};

int checked = 0;

void check_unsigned(u64 n, u64 d) {
    const u64 q = hidden(n) / hidden(d);
    const u64 r = hidden(n) % hidden(d);
    ++checked;
    if (r >= d || q * d + r != n || q > n) fs::fail("divmod", "unsigned n = q * d + r, r < d", checked, i64(q));
}

// The remainder is 0 or has the dividend's sign, and is smaller in magnitude.
void check_signed(i64 n, i64 d) {
    if (n == i64_min && d == -1) return; // overflows in C++ itself
    const i64 q = hidden(n) / hidden(d);
    const i64 r = hidden(n) % hidden(d);
    ++checked;
    const u64 mag_r = r < 0 ? 0 - u64(r) : u64(r);
    const u64 mag_d = d < 0 ? 0 - u64(d) : u64(d);
    const bool sign_ok = r == 0 || (r < 0) == (n < 0);
    if (!sign_ok || mag_r >= mag_d || u64(q) * u64(d) + u64(r) != u64(n)) {
        fs::fail("divmod", "signed n = q * d + r, |r| < |d|", checked, q);
    }
}

} // namespace

void check_divmod() {
    int i = 0;
    for (const auto& c : signed_table) {
        ++i;
        if (hidden(c.n) / hidden(c.d) != c.q || hidden(c.n) % hidden(c.d) != c.r) {
            fs::fail("divmod", "signed table", i, hidden(c.n) / hidden(c.d));
        }
    }
    i = 0;
    for (const auto& c : unsigned_table) {
        ++i;
        if (hidden(c.n) / hidden(c.d) != c.q || hidden(c.n) % hidden(c.d) != c.r) {
            fs::fail("divmod", "unsigned table", i, i64(hidden(c.n) / hidden(c.d)));
        }
    }
    // The zero divisor, which C++ leaves open, as the helper defines it.
    u64 rem = 1;
    if (plg_udivmod64(42, 0, &rem) != 0 || rem != 42) fs::fail("divmod", "zero divisor", 42, i64(rem));

    fs::rng g{0x9e3779b9u};
    for (const u64 n : edges) {
        for (const u64 d : edges) {
            if (d == 0) continue;
            check_unsigned(n, d);
            check_signed(i64(n), i64(d));
        }
        for (int k = 0; k < 64; ++k) {
            // Divisors of every width from 1 to 64 bits.
            const u64 d = ((u64(g.next()) << 32 | g.next()) >> (k % 64)) | 1;
            check_unsigned(n, d);
            check_signed(i64(n), i64(d));
            check_signed(i64(n), -i64(d >> 1 | 1));
        }
    }
    for (int k = 0; k < 4000; ++k) {
        const u64 n = (u64(g.next()) << 32 | g.next()) >> (g.next() & 63);
        const u64 d = ((u64(g.next()) << 32 | g.next()) >> (g.next() & 63)) | 1;
        check_unsigned(n, d);
        check_signed(i64(n), i64(d));
        check_signed(-i64(n >> 1), i64(d));
    }
}
