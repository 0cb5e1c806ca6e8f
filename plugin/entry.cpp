#include <cstdint>

#include "daz_uvazivad.h"
#include "state.h"

const host_context* host_context_address = nullptr;

// The fields as types of alignment 1: the address field is not aligned for
// its width on 64-bit builds, and nothing promises the record's own alignment.
// Where loads must be aligned (the device's cores) the compiler reads them a
// byte at a time inline, where a memcpy of four bytes was a call each.
typedef std::int32_t record_int32 __attribute__((aligned(1), may_alias));
typedef std::uint8_t* record_address __attribute__((aligned(1), may_alias));

bool read_host_canvas(host_canvas& canvas) {
    if (host_context_address == nullptr) return false;
    const auto* record = reinterpret_cast<const unsigned char*>(host_context_address);
    canvas.bytes = *reinterpret_cast<const record_int32*>(record + PLG_CONTEXT_CANVAS_BYTES_OFFSET);
    canvas.pixels =
        *reinterpret_cast<const record_address*>(record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET);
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
