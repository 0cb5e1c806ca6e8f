#include "raster/canvas.h"
#include "daz_uvazivad.h"
#include "state.h"

namespace {

// The host's canvas is always this size; the host does not say so.
constexpr std::int32_t width = PLG_CANVAS_WIDTH;
constexpr std::int32_t height = PLG_CANVAS_HEIGHT;

using daz_uvazivad::rect;

// Artwork and button lie in the same buffer; the canvas is read afresh for
// every step because the host may move it at any time.
void copy_step(const rect& to, const rect& from) {
    host_canvas c{};
    if (!read_host_canvas(c)) return;
    canvas_copy_rop(c.pixels, width, height, to.x, to.y, to.w, to.h, c.pixels, width, height,
                    from.x, from.y, rop_srccopy, c.bytes, c.bytes);
}

void multiply_step(const rect& to, const rect& from) {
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

} // namespace

void draw_submenu_button() {
    using namespace daz_uvazivad;
    copy_step(face, face_art);
    if (capture_enabled == 0) grey_step(face);
    multiply_step(label, label_art);
    if (capture_enabled != 0) multiply_step(on_mark, on_mark_art);
}

bool hit_submenu_button(std::int32_t x, std::int32_t y) {
    constexpr rect hit = daz_uvazivad::hit;
    return x > hit.x && x < hit.x + hit.w && y > hit.y && y < hit.y + hit.h;
}
