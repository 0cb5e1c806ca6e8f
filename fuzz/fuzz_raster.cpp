// libFuzzer target for the raster operations: the input is decoded into one
// call (its arguments and the buffers' bytes), the call runs on exactly sized
// heap buffers, and the bytes must match the reference model's.
//
// Input layout, read front to back (missing bytes read as 0):
//   op byte        op % 3: copy_rop, blend, grey; bit 3: source and destination
//                  in one buffer; bit 4: pixels from {0, 1, 254, 255} only;
//                  bit 5 with copy_rop: copy_grey instead (the code ignored)
//   code or mode   one selector byte, sometimes followed by a raw 32-bit value
//   12 numbers     dst width, height, x, y, w, h, src width, height, x, y,
//                  dst bytes, src bytes; each a tag byte and its payload
//   2 offsets      with one buffer: destination and source start in it
//   the rest       buffer contents, repeated as needed
#include "raster/canvas.h"
#include "raster_call.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace raster_test;

// Buffers are at most this long, so a run stays cheap.
constexpr std::int32_t max_bytes = 3072;
// Rectangles with at most this many pixels go through the plain model; larger
// ones through the windowed model, if few of their rows meet the buffers.
constexpr std::int64_t max_plain_pixels = 4096;
constexpr std::int64_t max_window_rows = 256;

constexpr std::array<std::int32_t, 16> extremes = {
    int_min, int_min + 1, int_min / 2, int_min / 3, -65536, -65535, -1, 0,
    1,       65535,       65536,       715827882,   715827883,   int_max / 2, int_max - 1, int_max};

class reader {
  public:
    reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::int32_t raw32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return static_cast<std::int32_t>(v);
    }
    // A small number around [lo, lo + span), an extreme, or any 32-bit value.
    std::int32_t number(std::int32_t lo, std::int32_t span) {
        const std::uint8_t tag = byte();
        if (tag < 160) return lo + byte() % span;
        if (tag < 224) {
            const std::int64_t v = std::int64_t{extremes[tag % extremes.size()]} + static_cast<std::int8_t>(byte()) / 16;
            return clamp32(v);
        }
        return raw32();
    }
    // A buffer length: near width * height * 3, small, negative, or any.
    std::int32_t length(std::int32_t width, std::int32_t height) {
        const std::uint8_t tag = byte();
        const std::int64_t pixels = std::int64_t{width} * height;
        const std::int64_t nominal = pixels >= 0 && pixels <= max_bytes ? pixels * 3 : -1;
        if (tag < 96 && nominal >= 0 && nominal <= max_bytes) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(
                nominal + static_cast<std::int8_t>(byte()) / 16, -1, max_bytes));
        }
        if (tag < 176) return (byte() << 8 | byte()) % (max_bytes + 1);
        if (tag < 208) {
            constexpr std::array<std::int32_t, 4> negative = {-1, -3, -300, int_min};
            return negative[tag % 4];
        }
        const std::int32_t v = raw32();
        return v > max_bytes ? v % (max_bytes + 1) : v;
    }
    const std::uint8_t* rest() const { return p_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

call decode(reader& in, bool& boundary_pixels) {
    call c;
    const std::uint8_t head = in.byte();
    c.kind = static_cast<op>(head % 3);
    if (c.kind == op::rop && (head & 32) != 0) c.kind = op::copy_grey;
    c.shared = (head & 8) != 0 && c.kind != op::grey;
    boundary_pixels = (head & 16) != 0;
    const std::uint8_t sel = in.byte();
    c.code = sel < 240 ? rop_codes[sel % rop_codes.size()] : static_cast<std::uint32_t>(in.raw32());
    c.mode = sel < 228 ? sel % blend_mode_count : sel < 255 ? sel - 228 - 3 : in.raw32();
    c.dw = in.number(-4, 44);
    c.dh = in.number(-4, 44);
    c.x = in.number(-64, 128);
    c.y = in.number(-64, 128);
    c.w = in.number(-4, 68);
    c.h = in.number(-4, 68);
    c.sw = in.number(-4, 44);
    c.sh = in.number(-4, 44);
    c.sx = in.number(-64, 128);
    c.sy = in.number(-64, 128);
    c.dst_bytes = in.length(c.dw, c.dh);
    c.src_bytes = in.length(c.sw, c.sh);
    if (c.shared) {
        c.dst_off = in.byte() % 16;
        c.src_off = in.byte() % 16;
    }
    return c;
}

void fill(std::uint8_t* p, std::size_t n, const reader& in, std::size_t skip, bool boundary) {
    constexpr std::uint8_t levels[4] = {0, 1, 254, 255};
    const std::uint8_t* src = in.rest();
    const std::size_t len = in.left();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = len ? src[(i + skip) % len] : static_cast<std::uint8_t>(i * 7 + skip);
        p[i] = boundary ? levels[v % 4] : v;
    }
}

// A heap block of exactly n bytes (one byte past it is a sanitizer error).
std::unique_ptr<std::uint8_t[]> block(std::size_t n) { return std::make_unique<std::uint8_t[]>(n); }

} // namespace

// Runs the input's call; returns an empty string when the implementation
// agrees with the model (or the call is out of the model's reach), otherwise
// the call and where the bytes differ.
std::string raster_fuzz_check(const std::uint8_t* data, std::size_t size) {
    reader in(data, size);
    bool boundary = false;
    const call c = decode(in, boundary);
    if (c.shared) {
        const std::size_t n = c.shared_size();
        auto buf = block(n);
        fill(buf.get(), n, in, 0, boundary);
        auto model = block(n);
        std::memcpy(model.get(), buf.get(), n);
        if (!run_model(c, model.get() + c.dst_off, model.get() + c.src_off, max_plain_pixels,
                       max_window_rows)) {
            return {};
        }
        run_impl(c, buf.get() + c.dst_off, buf.get() + c.src_off);
        for (std::size_t i = 0; i < n; ++i) {
            if (buf[i] != model[i]) {
                return c.describe() + ": byte " + std::to_string(i) + " of the buffer is " +
                       std::to_string(buf[i]) + ", the model has " + std::to_string(model[i]);
            }
        }
        return {};
    }
    const std::size_t nd = c.dst_size(), ns = c.src_size();
    auto dst = block(nd), src = block(ns), model = block(nd), src0 = block(ns);
    fill(dst.get(), nd, in, 0, boundary);
    fill(src.get(), ns, in, nd, boundary);
    if (nd) std::memcpy(model.get(), dst.get(), nd);
    if (ns) std::memcpy(src0.get(), src.get(), ns);
    if (!run_model(c, model.get(), src0.get(), max_plain_pixels, max_window_rows)) return {};
    run_impl(c, dst.get(), src.get());
    for (std::size_t i = 0; i < nd; ++i) {
        if (dst[i] != model[i]) {
            return c.describe() + ": destination byte " + std::to_string(i) + " is " +
                   std::to_string(dst[i]) + ", the model has " + std::to_string(model[i]);
        }
    }
    for (std::size_t i = 0; i < ns; ++i) {
        if (src[i] != src0[i]) return c.describe() + ": source byte " + std::to_string(i) + " written";
    }
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = raster_fuzz_check(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "raster mismatch: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
