// The SDK's C face of the raster operations: the rectangles are clipped to
// their canvases here, so that the operations underneath, which only guard
// the byte lengths, never see a rectangle that wraps into another row.
#include "plg_canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/canvas.h"

namespace {

bool usable(const plg_canvas* c) {
    return c != nullptr && c->pixels != nullptr && c->bytes > 0 && c->width > 0 && c->height > 0;
}

// One axis of a two-canvas rectangle, in 64 bits so that no sum of 32-bit
// arguments overflows. Moves both starts past what lies before either
// canvas and shortens the length to what fits in both.
bool clip_axis(std::int64_t& at, std::int64_t& src_at, std::int64_t& length, std::int64_t extent,
               std::int64_t src_extent) {
    const std::int64_t before = std::max({std::int64_t{0}, -at, -src_at});
    at += before;
    src_at += before;
    length -= before;
    length = std::min({length, extent - at, src_extent - src_at});
    return length > 0;
}

struct clipped {
    std::int32_t x, y, w, h, src_x, src_y;
};

bool clip(const plg_canvas& dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
          const plg_canvas& src, std::int32_t src_x, std::int32_t src_y, clipped& out) {
    std::int64_t cx = x, cy = y, cw = w, ch = h, sx = src_x, sy = src_y;
    if (!clip_axis(cx, sx, cw, dst.width, src.width)) return false;
    if (!clip_axis(cy, sy, ch, dst.height, src.height)) return false;
    out = {std::int32_t(cx), std::int32_t(cy), std::int32_t(cw),
           std::int32_t(ch), std::int32_t(sx), std::int32_t(sy)};
    return true;
}

// The C header spells every code and mode again, for C; each must agree.
#define RASTER_SAME_ROP(name, NAME, code, loop, rule) \
    static_assert(PLG_ROP_##NAME == rop_##name, "PLG_ROP_" #NAME " differs from rop_" #name);
#define RASTER_SAME_BLEND(name, NAME, mode, kind, rule) \
    static_assert(PLG_BLEND_##NAME == blend_##name, "PLG_BLEND_" #NAME " differs from blend_" #name);
RASTER_ROP_CODES(RASTER_SAME_ROP)
RASTER_BLEND_MODES(RASTER_SAME_BLEND)
#undef RASTER_SAME_ROP
#undef RASTER_SAME_BLEND

} // namespace

extern "C" {

int plg_canvas_from_context(const host_context* context, plg_canvas* canvas) {
    if (canvas == nullptr) return 0;
    *canvas = plg_canvas{};
    if (context == nullptr) return 0;
    const auto* record = reinterpret_cast<const unsigned char*>(context);
    std::int32_t bytes;
    std::uint8_t* pixels;
    std::memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    std::memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    if (pixels == nullptr || bytes <= 0) return 0;
    *canvas = plg_canvas{pixels, bytes, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT};
    return 1;
}

void plg_canvas_copy(const plg_canvas* dst, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, const plg_canvas* src, std::int32_t src_x,
                     std::int32_t src_y, std::uint32_t rop) {
    clipped r{};
    if (!usable(dst) || !usable(src) || !rop_known(rop) || !clip(*dst, x, y, w, h, *src, src_x, src_y, r))
        return;
    canvas_copy_rop(dst->pixels, dst->width, dst->height, r.x, r.y, r.w, r.h, src->pixels,
                    src->width, src->height, r.src_x, r.src_y, rop, dst->bytes, src->bytes);
}

void plg_canvas_blend(const plg_canvas* dst, std::int32_t x, std::int32_t y, std::int32_t w,
                      std::int32_t h, const plg_canvas* src, std::int32_t src_x,
                      std::int32_t src_y, std::int32_t mode) {
    clipped r{};
    if (!usable(dst) || !usable(src) || !blend_known(mode) ||
        !clip(*dst, x, y, w, h, *src, src_x, src_y, r))
        return;
    canvas_blend(dst->pixels, dst->width, dst->height, r.x, r.y, r.w, r.h, src->pixels,
                 src->width, src->height, r.src_x, r.src_y, mode, dst->bytes, src->bytes);
}

void plg_canvas_grey(const plg_canvas* canvas, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h) {
    clipped r{};
    if (!usable(canvas) || !clip(*canvas, x, y, w, h, *canvas, x, y, r)) return;
    canvas_grey(canvas->pixels, canvas->width, canvas->height, r.x, r.y, r.w, r.h, canvas->bytes);
}

void plg_canvas_fill(const plg_canvas* canvas, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    clipped r{};
    if (!usable(canvas) || !clip(*canvas, x, y, w, h, *canvas, x, y, r)) return;
    const std::int64_t row_bytes = std::int64_t{canvas->width} * 3;
    for (std::int64_t row = std::int64_t{r.y} + r.h - 1; row >= r.y; --row) {
        const std::int64_t start = (canvas->height - 1 - row) * row_bytes + std::int64_t{r.x} * 3;
        // Rows past the buffer's end are the top ones: nothing above them fits either.
        const std::int64_t end = std::min(start + std::int64_t{r.w} * 3, std::int64_t{canvas->bytes});
        for (std::int64_t at = start; at + 3 <= end; at += 3) {
            canvas->pixels[at] = blue;
            canvas->pixels[at + 1] = green;
            canvas->pixels[at + 2] = red;
        }
    }
}

} // extern "C"
