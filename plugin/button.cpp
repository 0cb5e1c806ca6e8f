#include "raster/canvas.h"

#include <algorithm>
#include <cstdint>

#include "daz_uvazivad.h"
#include "state.h"

namespace {

// The host's canvas is always this size; the host does not say so.
constexpr std::int32_t width = PLG_CANVAS_WIDTH;
constexpr std::int32_t height = PLG_CANVAS_HEIGHT;

using daz_uvazivad::rect;

// Artwork and button lie in the same buffer; the canvas is read afresh for
// every step because the host may move it at any time. The steps of the
// paint are inlined into it: one frame less on the stack, whose cache lines
// the device's 8 KB data cache would otherwise take from the pixels.
#define PAINT_STEP inline __attribute__((always_inline))

PAINT_STEP void copy_step(const rect& to, const rect& from) {
    host_canvas c{};
    if (!read_host_canvas(c)) return;
    canvas_copy_rop(c.pixels, width, height, to.x, to.y, to.w, to.h, c.pixels, width, height,
                    from.x, from.y, rop_srccopy, c.bytes, c.bytes);
}

PAINT_STEP void multiply_step(const rect& to, const rect& from) {
    host_canvas c{};
    if (!read_host_canvas(c)) return;
    canvas_blend(c.pixels, width, height, to.x, to.y, to.w, to.h, c.pixels, width, height, from.x,
                 from.y, blend_multiply, c.bytes, c.bytes);
}

void grey_step(const rect& r) {
    host_canvas c{};
    if (!read_host_canvas(c)) return;
    canvas_grey(c.pixels, width, height, r.x, r.y, r.w, r.h, c.bytes);
}

// Whether the copy into `to` could write the record's canvas fields, so that
// the grey after it would read other ones: judged on the canvas bytes from
// the rectangle's lowest row's start to its highest row's end.
bool writes_record(const host_canvas& c, const rect& to) {
    const std::int64_t lo = (to.x + std::int64_t{width} * (height - to.y - to.h)) * 3;
    const std::int64_t hi = std::min<std::int64_t>(
        (to.x + to.w + std::int64_t{width} * (height - 1 - to.y)) * 3, c.bytes);
    if (hi <= lo) return false;
    const auto canvas = reinterpret_cast<std::uintptr_t>(c.pixels);
    const auto record = reinterpret_cast<std::uintptr_t>(host_context_address);
    const std::uintptr_t fields = record + PLG_CONTEXT_CANVAS_BYTES_OFFSET;
    const std::uintptr_t fields_end = record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET + sizeof c.pixels;
    return fields < canvas + std::uintptr_t(hi) && canvas + std::uintptr_t(lo) < fields_end;
}

// The switched-off face: the copy and the grey in one pass, unless the copy
// may change what the grey reads.
void grey_face_step(const rect& to, const rect& from) {
    host_canvas c{};
    if (!read_host_canvas(c)) return;
    if (writes_record(c, to)) {
        copy_step(to, from);
        grey_step(to);
        return;
    }
    canvas_copy_grey(c.pixels, width, height, to.x, to.y, to.w, to.h, c.pixels, width, height,
                     from.x, from.y, c.bytes, c.bytes);
}

} // namespace

void draw_submenu_button() {
    using namespace daz_uvazivad;
    if (capture_enabled == 0)
        grey_face_step(face, face_art);
    else
        copy_step(face, face_art);
    multiply_step(label, label_art);
    if (capture_enabled != 0) multiply_step(on_mark, on_mark_art);
}

bool hit_submenu_button(std::int32_t x, std::int32_t y) {
    constexpr rect hit = daz_uvazivad::hit;
    return x > hit.x && x < hit.x + hit.w && y > hit.y && y < hit.y + hit.h;
}
