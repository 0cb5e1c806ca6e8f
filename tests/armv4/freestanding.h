// The freestanding test program's own few services: no C library runs on the
// StrongARM here (Debian's armel one uses ARMv5 instructions), so output goes
// straight to the write system call and the checks count their own failures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fs {

void write_text(const char* text);
void write_number(std::int64_t value);

// A failed check: its group, what was checked, and up to two numbers (the
// case's index, the value found) on one line of standard output.
void fail(const char* group, const char* what, std::int64_t a, std::int64_t b);
int failures();

// A repeatable stream of pseudo-random words (xorshift32).
struct rng {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

} // namespace fs

// The groups of checks, one file each.
void check_divmod();
void check_raster();
void check_plugin();
