#include "validator/fault_watch.h"

namespace validate {

namespace {

// Read by a signal handler of the same thread: volatile, so that what the
// handler reads is what was last stored before the fault.
struct slot {
    const std::uint8_t* volatile begin = nullptr;
    const std::uint8_t* end = nullptr;
    const std::uint8_t* data = nullptr;
    watched_kind kind;
    volatile std::int32_t length = 0;
};
// A check's surfaces: the main one, a second, the exact-length and low
// ones of bounds, the record of context-fields, and room to spare.
slot slots[16];

// Appends text to out, within size, NUL-terminated.
void put(char* out, std::size_t size, std::size_t& n, const char* text) {
    while (*text != 0 && n + 1 < size) out[n++] = *text++;
    out[n] = 0;
}
void put_number(char* out, std::size_t size, std::size_t& n, std::int64_t v) {
    char digits[24];
    int k = 0;
    const bool negative = v < 0;
    std::uint64_t u = negative ? 0 - std::uint64_t(v) : std::uint64_t(v);
    do {
        digits[k++] = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative) put(out, size, n, "-");
    while (k > 0) {
        const char d[2] = {digits[--k], 0};
        put(out, size, n, d);
    }
}

} // namespace

int watch_block(const void* begin, std::size_t size, const std::uint8_t* data, watched_kind kind) {
    for (int i = 0; i < int(sizeof slots / sizeof slots[0]); ++i) {
        slot& s = slots[i];
        if (s.begin != nullptr) continue;
        s.end = static_cast<const std::uint8_t*>(begin) + size;
        s.data = data;
        s.kind = kind;
        s.length = 0;
        s.begin = static_cast<const std::uint8_t*>(begin);
        return i;
    }
    return -1;
}

void unwatch_block(int i) {
    if (i >= 0) slots[i].begin = nullptr;
}

void watch_length(int i, std::int32_t length) {
    if (i >= 0) slots[i].length = length;
}

std::size_t fault_text(const void* address, access how, char* out, std::size_t size) {
    const auto* a = static_cast<const std::uint8_t*>(address);
    std::size_t n = 0;
    if (size > 0) out[0] = 0;
    for (const slot& s : slots) {
        const std::uint8_t* begin = s.begin;
        if (begin == nullptr || a < begin || a >= s.end) continue;
        put(out, size, n, how == access::read ? "read " : how == access::write ? "wrote " : "touched ");
        // Offsets from data, which lies inside the mapping.
        const std::int64_t at = a >= s.data ? std::int64_t(a - s.data) : -std::int64_t(s.data - a);
        if (!s.kind.canvas) {
            put(out, size, n, "context record byte ");
            put_number(out, size, n, at + std::int64_t(s.kind.first_offset));
            put(out, size, n, at < 0 ? ", in the guard page before what the plug-in may read"
                                     : ", in the guard page past the record");
            return n;
        }
        const std::int64_t length = s.length;
        if (at < 0) {
            put(out, size, n, "canvas byte ");
            put_number(out, size, n, at);
            put(out, size, n, ", before the canvas's first byte");
        } else {
            put(out, size, n, "canvas_bytes + ");
            put_number(out, size, n, at - length);
            put(out, size, n, ", canvas_bytes ");
            put_number(out, size, n, length);
        }
        return n;
    }
    return 0;
}

} // namespace validate
