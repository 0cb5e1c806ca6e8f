// A plug-in of the plg.h host interface that keeps one switch in the host's
// settings through the class library, as a plug-in on the device does: it
// registers with the class library while it is loaded, reads the switch at
// plg_valid and plg_init, flips and stores it on a tap on its button, and
// paints the button lit or dark.
#include <cstdint>
#include <cstring>

#include "classlib_app.h"
#include "classlib_module.h"
#include "plg.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr char16_t section[] = u"plugin_with_settings";
constexpr char16_t entry[] = u"enable";

// The button: x 20..59, y 40..59 from the top of the canvas; a tap with
// 20 <= x < 60 and 40 <= y < 60 hits it.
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
    return 3;
}

PLG_EXPORT int32_t plg_init(host_context* new_context) {
    context = new_context;
    load_setting();
    return 1;
}

PLG_EXPORT const char* plg_info(void) { return PLG_DISPLAY_NAME; }

PLG_EXPORT void plg_destroy(void) {}

PLG_EXPORT void plg_update_submenu(void) {
    if (context == nullptr) return;
    // The two fields, read afresh each time; the address is not aligned for
    // its width on 64-bit builds.
    std::int32_t canvas_bytes;
    unsigned char* pixels;
    const auto* record = reinterpret_cast<const unsigned char*>(context);
    std::memcpy(&canvas_bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof canvas_bytes);
    std::memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    if (pixels == nullptr || canvas_bytes <= 0) return;
    const unsigned char shade = enabled ? 0xff : 0x30;
    for (int y = button_y; y < button_y + button_h; ++y) {
        for (int x = button_x; x < button_x + button_w; ++x) {
            // Rows bottom row first, 3 bytes a pixel; nothing at or past canvas_bytes.
            const long at = long(PLG_CANVAS_HEIGHT - 1 - y) * PLG_CANVAS_WIDTH * 3 + x * 3;
            if (at + 3 > canvas_bytes) continue;
            std::memset(pixels + at, shade, 3);
        }
    }
}

PLG_EXPORT int32_t plg_submenu_up(int32_t x, int32_t y) {
    if (x < button_x || x >= button_x + button_w || y < button_y || y >= button_y + button_h)
        return 0;
    enabled = !enabled;
    if (cl_app* app = cl_current_app()) cl_app_write_profile_int(app, section, entry, enabled);
    return 2;
}

} // extern "C"
