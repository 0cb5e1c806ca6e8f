#include "validator/surface.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace validate {

namespace {

constexpr std::uint8_t slack_byte(std::size_t i) {
    return std::uint8_t(0xA5 ^ (i * 7));
}

} // namespace

guarded_memory::guarded_memory(std::size_t size, bool against_end) {
    if (!os::guarded_alloc(size, against_end, block_)) {
        std::fprintf(stderr, "plghost: cannot map %zu bytes between guard pages\n", size);
        std::abort();
    }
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
