/*
 * Exports the functions the host calls and forwards them to the setting, drawing and hit-test
 * code; the context pointer kept by plg_init leads each drawing step to the canvas.
 */
#include <cstring>

#include "daz_uvazivad.h"
#include "state.h"

const host_context* host_context_address = nullptr;

bool read_host_canvas(host_canvas& canvas) {
    // Until plg_init stores a context, drawing steps stop here.
    if (host_context_address == nullptr) return false;
    // The address field is not aligned for its width on 64-bit builds.
    const auto* record = reinterpret_cast<const unsigned char*>(host_context_address);
    std::memcpy(&canvas.bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof canvas.bytes);
    std::memcpy(&canvas.pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof canvas.pixels);
    return true;
}

extern "C" {

PLG_EXPORT int32_t plg_valid(void) {
    // Needs no context, as the setting comes from the application object.
    load_capture_setting();
    return 3;
}

PLG_EXPORT int32_t plg_init(host_context* context) {
    host_context_address = context;
    load_capture_setting();
    return 1;
}

PLG_EXPORT const char* plg_info(void) { return daz_uvazivad::display_name; }

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) { draw_submenu_button(); }

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    // Edges miss: x hits from 181 to 229, y from 91 to 109.
    if (!hit_submenu_button(x, y)) return 0;
    toggle_capture();
    return 2;
}

} // extern "C"
