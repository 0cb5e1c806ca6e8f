#include "validator/surface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace validate {

namespace {

// The value depends on the position: 0xA5 at 0, 0xA2 at 1. It is computed again for the check, so
// no copy of the slack is kept.
constexpr std::uint8_t slack_byte(std::size_t i) {
    return std::uint8_t(0xA5 ^ (i * 7));
}

// The records and canvases handed out, for truncated_pointer: a plain table,
// as a signal handler reads it.
struct handed_out {
    const std::uint8_t* start;
    std::size_t size;
    const char* what;
};
handed_out live[16];

void hand_out(const std::uint8_t* start, std::size_t size, const char* what) {
    for (handed_out& h : live)
        if (h.start == nullptr) {
            h = {start, size, what};
            return;
        }
}

void take_back(const std::uint8_t* start) {
    for (handed_out& h : live)
        if (h.start == start) h = {};
}

// The hexadecimal digits of v, 16 of them, after "0x".
char* put_hex(char* out, const char* end, std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    for (const char c : {'0', 'x'})
        if (out < end) *out++ = c;
    for (int shift = 60; shift >= 0; shift -= 4)
        if (out < end) *out++ = digits[(v >> shift) & 15];
    return out;
}

char* put_text(char* out, const char* end, const char* text) {
    while (*text != 0 && out < end) *out++ = *text++;
    return out;
}

} // namespace

bool truncated_pointer(std::uintptr_t addr, char* text, std::size_t size) {
    if (sizeof(std::uintptr_t) <= 4 || size == 0) return false;
    const std::uint64_t a = addr, high = a >> 32;
    if (high != 0 && high != 0xffffffffu) return false;
    for (const handed_out& h : live) {
        const auto start = std::uint64_t(reinterpret_cast<std::uintptr_t>(h.start));
        if (h.start == nullptr || (start >> 32) == 0) continue;
        const std::uint64_t low = start & 0xffffffffu, cut = a & 0xffffffffu;
        if (cut < low || cut - low >= std::max<std::size_t>(h.size, 1)) continue;
        char* out = text;
        const char* end = text + size - 1;
        out = put_text(out, end, h.what);
        out = put_text(out, end, " lies above 4 GiB: a pointer kept in 32 bits faults (at ");
        out = put_hex(out, end, a);
        out = put_text(out, end, ", the address ");
        out = put_hex(out, end, start + (cut - low));
        out = put_text(out, end, " cut to 32 bits)");
        *out = 0;
        return true;
    }
    return false;
}

guarded_memory::guarded_memory(std::size_t size, bool against_end) {
    if (!os::guarded_alloc(size, against_end, block_)) {
        std::fprintf(stderr, "plghost: cannot map %zu bytes between guard pages\n", size);
        std::abort();
    }
    // The pattern covers the whole body first, then the data within it is zeroed; the other order
    // would leave the pattern in the data.
    for (std::size_t i = 0; i < block_.body_size; ++i) block_.body[i] = slack_byte(i);
    std::memset(block_.data, 0, size);
}

guarded_memory::~guarded_memory() {
    unwatch_block(slot_);
    os::guarded_free(block_);
}

bool guarded_memory::slack_intact() const {
    const std::size_t start = std::size_t(block_.data - block_.body);
    for (std::size_t i = 0; i < start; ++i)
        if (block_.body[i] != slack_byte(i)) return false;
    for (std::size_t i = start + block_.size; i < block_.body_size; ++i)
        if (block_.body[i] != slack_byte(i)) return false;
    return true;
}

void guarded_memory::watch(watched_kind kind) {
    unwatch_block(slot_);
    slot_ = watch_block(block_.mapping, block_.mapping_size, block_.data, kind);
}

void guarded_memory::protect(bool accessible) {
    os::guarded_protect(block_, accessible);
}

surface::surface(bool canvas_against_end, std::size_t canvas_size)
    : record_(PLG_CONTEXT_MIN_SIZE, true), canvas_(canvas_size, canvas_against_end) {
    record_.watch({false, 0});
    canvas_.watch({true, 0});
    write_record();
    hand_out(record_.data(), record_.size(), "the context record");
    hand_out(canvas_.data(), canvas_.size(), "the canvas");
}

surface::~surface() {
    take_back(record_.data());
    take_back(canvas_.data());
}

void surface::write_record() {
    std::uint8_t* pixels = canvas_.data();
    const auto bytes = std::int32_t(canvas_.size());
    std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
    std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, &pixels, sizeof pixels);
    canvas_.watch_length(bytes);
    expected_.assign(record_.data(), record_.data() + record_.size());
}

void surface::set_length(std::int32_t bytes) {
    std::memcpy(record_.data() + PLG_CONTEXT_CANVAS_BYTES_OFFSET, &bytes, sizeof bytes);
    canvas_.watch_length(bytes);
    expected_.assign(record_.data(), record_.data() + record_.size());
}

std::vector<std::uint8_t> surface::pixels() const {
    return {canvas_.data(), canvas_.data() + canvas_.size()};
}

void surface::set_pixels(const std::vector<std::uint8_t>& pixels) {
    std::memcpy(canvas_.data(), pixels.data(), std::min(pixels.size(), canvas_.size()));
}

std::string surface::damage() const {
    for (std::size_t i = 0; i < expected_.size(); ++i)
        if (record_.data()[i] != expected_[i])
            return "context record byte " + std::to_string(i) + " changed";
    if (!record_.slack_intact()) return "memory beside the context record changed";
    if (!canvas_.slack_intact()) return "memory beside the canvas changed";
    return {};
}

void surface::protect(bool accessible) {
    record_.protect(accessible);
    canvas_.protect(accessible);
}

} // namespace validate
