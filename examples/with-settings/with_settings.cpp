// A plug-in of the plg.h host interface that keeps one switch in the host's
// settings through the class library, as a plug-in on the device does: it
// registers with the class library while it is loaded, reads the switch at
// plg_valid and plg_init, flips and stores it on a tap on its button, and
// paints the button lit or dark.
#include <cstdint>

#include "classlib_app.h"
#include "classlib_module.h"
#include "plg.h"
#include "plg_canvas.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr char16_t section[] = u"plugin_with_settings";
constexpr char16_t entry[] = u"enable";

// The button, in sub-menu coordinates: a tap with 20 <= x < 60 and
// 40 <= y < 60 hits it. It is painted where the host puts that part of the
// sub-menu on the canvas.
constexpr int button_x = 20, button_y = 40, button_w = 40, button_h = 20;

const host_context* context = nullptr;
int enabled = 0;
cl_ext_module registration{};

void load_setting() {
    // The application object is the host's; ask for it afresh every time.
    if (cl_app* app = cl_current_app()) enabled = cl_app_get_profile_int(app, section, entry, 0) != 0;
}

// False when the class library refuses the module, which refuses the load.
bool attach(void* instance) {
    if (cl_ext_module_init(&registration, instance) == 0) return false;
    cl_ext_link_create(&registration, 0); // the class library owns it from here on
    return true;
}

void detach() { cl_ext_module_term(&registration, 1); }

} // namespace

// How the system's loader tells the module that it was loaded or unloaded.
// An ELF constructor cannot refuse the load: a refused registration leaves the
// module unregistered, which a host sees.
#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return attach(instance) ? TRUE : FALSE;
    if (reason == DLL_PROCESS_DETACH) detach();
    return TRUE;
}
#else
extern "C" void* __dso_handle; // one per shared object: the instance handle
__attribute__((constructor)) static void on_load() { (void)attach(&__dso_handle); }
__attribute__((destructor)) static void on_unload() { detach(); }
#endif

extern "C" {

PLG_EXPORT int32_t plg_valid(void) {
    load_setting();
    return PLG_VALID_YES;
}

PLG_EXPORT int32_t plg_init(host_context* new_context) {
    context = new_context;
    load_setting();
    return PLG_INIT_DONE;
}

PLG_EXPORT const char* plg_info(void) { return PLG_DISPLAY_NAME; }

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    // The canvas's two fields, read afresh each time: the host may move it.
    plg_canvas canvas;
    if (plg_canvas_from_context(context, &canvas) == 0) return;
    const int x = PLG_SUBMENU_X + button_x, y = PLG_SUBMENU_Y + button_y;
    // Lit: orange (blue, green, red); dark: the same in grey, dimmed.
    plg_canvas_fill(&canvas, x, y, button_w, button_h, 0x20, 0x90, 0xff);
    if (!enabled) {
        plg_canvas_grey(&canvas, x, y, button_w, button_h);
        plg_canvas_blend(&canvas, x, y, button_w, button_h, &canvas, x, y, PLG_BLEND_MULTIPLY);
    }
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < button_x || x >= button_x + button_w || y < button_y || y >= button_y + button_h)
        return PLG_TAP_MISS;
    enabled = !enabled;
    if (cl_app* app = cl_current_app()) cl_app_write_profile_int(app, section, entry, enabled);
    return PLG_TAP_HIT;
}

} // extern "C"
