#include "canvas.h"
#include "state.h"

namespace {

// The host's canvas is always this size; the host does not say so.
constexpr std::int32_t width = PLG_CANVAS_WIDTH;
constexpr std::int32_t height = PLG_CANVAS_HEIGHT;

struct rect {
    std::int32_t x, y, w, h;
};

// Where the host keeps the artwork, and where the button goes.
constexpr rect face_art{150, 240, 50, 20};
constexpr rect face{180, 820, 50, 20};
constexpr rect label_art{150, 550, 40, 10};
constexpr rect label{195, 825, 40, 10};
constexpr rect on_mark_art{220, 160, 10, 10};
constexpr rect on_mark{183, 825, 10, 10};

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
    copy_step(face, face_art);
    if (capture_enabled == 0) grey_step(face);
    multiply_step(label, label_art);
    if (capture_enabled != 0) multiply_step(on_mark, on_mark_art);
}

bool hit_submenu_button(std::int32_t x, std::int32_t y) {
    return x > 180 && x < 230 && y > 90 && y < 110;
}
